#include "shell/menu/menu_draw.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "shell/menu/achievement_list.h"
#include "shell/menu/menu.h"
#include "shell/shell_state.h"
#include "session/slots.h"

namespace {

constexpr u32 kOuterBorder = 0xB8D808;
constexpr u32 kInnerBorder = 0xD86000;
constexpr u32 kTitle = 0xB8D808;
constexpr u32 kSubtitle = 0x707828;
constexpr u32 kRowText = 0xFCFCFC;
constexpr u32 kDateSelected = 0xB8D808;
constexpr u32 kDateSaved = 0x707828;
constexpr u32 kDateEmpty = 0x4E541C;
constexpr u32 kTrack = 0x46280A;
constexpr u32 kThumb = 0xD86000;
constexpr u32 kHighlight = 0x3A2C06;
constexpr u32 kWarning = 0xF0C060;
constexpr int kTextSize = 8;
constexpr int kSmallSize = 7;
constexpr int kStatusLineHeight = 8;  // one line of size-7 text and its gap
constexpr int kStatusLines = 3;       // "Slot 999 is from a different version" needs three on the slot pages
constexpr int kStatusLine = 4 + kStatusLines * kStatusLineHeight;  // room for the status under the rows
constexpr int kWarningLine = 12;  // page 4's "Unsaved progress is lost."

// The grid the current draw works on.
struct Grid {
    Canvas* canvas;
    int s, x, y;
};

void grid_fill(Grid& g, int x, int y, int w, int h, u32 colour) {
    fill_rect(*g.canvas, g.x + x * g.s, g.y + y * g.s, w * g.s, h * g.s, colour, 255);
}

void grid_frame(Grid& g, int x, int y, int w, int h, u32 colour) {
    grid_fill(g, x, y, w, 1, colour);
    grid_fill(g, x, y + h - 1, w, 1, colour);
    grid_fill(g, x, y, 1, h, colour);
    grid_fill(g, x + w - 1, y, 1, h, colour);
}

void grid_text(Grid& g, int x, int y, u32 colour, const char* text, int size, int clip_right) {
    draw_text(*g.canvas, g.x + x * g.s, g.y + y * g.s, g.s, colour, text, size, g.x + x * g.s,
              g.x + clip_right * g.s);
}

void grid_text_centred(Grid& g, const PanelRect& p, int y, u32 colour, const char* text, int size) {
    const int w = text_width(text, size);
    grid_text(g, p.x + (p.w - w) / 2, y, colour, text, size, p.x + p.w - 2);
}

const char* page_title(int page) {
    static const char* const kTitles[] = {"Dusk Abbey", "Save State", "Load State", "Options",
                                          "Exit Game",  "Achievements", "Reset Achievements"};
    return page >= 0 && page <= 6 ? kTitles[page] : "";
}

bool has_subtitle(int page) { return page == kPageMain || page == kPageAchievements; }

std::string subtitle_text(int page) {
    return page == kPageAchievements ? achievement_list_subtitle(g_shell.session.achievements) : "Paused";
}

// Page 5's rows leave 6 units on either side of the text.
constexpr int kAchievementTextWidth = 244 - 8 - 12;

bool description_fits(const std::string& line) { return text_width(line.c_str(), kSmallSize) <= kAchievementTextWidth; }

bool is_achievement_row(int row) {
    return row >= 1 && row <= static_cast<int>(g_shell.session.achievements.count);
}

void draw_achievement_row(Grid& g, int row, int y, int tx, int right) {
    const AchievementListEntry e =
        achievement_list_entry(g_shell.session.achievements, static_cast<size_t>(row - 1), description_fits);
    const u32 base = rarity_colour(e.rarity_index, kShadeBase);
    const u32 light = rarity_colour(e.rarity_index, kShadeLight);
    const u32 dark = rarity_colour(e.rarity_index, kShadeDark);
    grid_fill(g, tx - 5, y + 2, 2, 44, e.earned ? base : dark);
    grid_text(g, tx, y + 3, e.earned ? light : base, e.title.c_str(), kTextSize, right);
    const int pw = text_width(e.points.c_str(), kTextSize);
    grid_text(g, right - 6 - pw, y + 3, base, e.points.c_str(), kTextSize, right);
    for (size_t i = 0; i < e.description.size(); ++i)
        grid_text(g, tx, y + 14 + 8 * static_cast<int>(i), kRowText, e.description[i].c_str(), kSmallSize, right);
    grid_text(g, tx, y + 35, base, e.rarity.c_str(), kSmallSize, right);
    grid_fill(g, tx - 5, y + 46, right - tx, 1, dark);
}

// Page 0 shows the confirmation of a save made from the Save page.
bool has_status(int page) {
    return page == kPageMain || page == kPageSave || page == kPageLoad || page == kPageExit;
}

int row_count() { return menu_row_count(g_menu.page, g_shell.session.slots); }

// The last visible row (exclusive) when the list starts at `first`.
int visible_end(int first) {
    const int count = row_count();
    const int room = menu_rows_bottom(g_menu.page) - menu_rows_top(g_menu.page);
    int used = 0;
    int row = first;
    while (row < count && used + menu_row_height(g_menu.page, row) <= room) used += menu_row_height(g_menu.page, row++);
    return std::max(row, first + 1);
}

bool needs_scroll_bar() { return visible_end(0) < row_count(); }

std::string slot_date(int slot) {
    const SlotInfo& info = g_shell.session.slots.slots[slot];
    if (!info.exists) return "Empty";
    const std::time_t t = static_cast<std::time_t>(info.mtime);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &t) != 0) return "Saved";
#else
    if (!localtime_r(&t, &local)) return "Saved";
#endif
    char text[32];
    if (std::strftime(text, sizeof text, "%b %d, %H:%M", &local) == 0) return "Saved";
    return text;
}

// The slot whose preview the Save and Load pages show, 0 for none.
int preview_slot() {
    const int row = g_menu.hovered >= 0 ? g_menu.hovered : g_menu.selected;
    return menu_slot_of_row(g_menu.page, row, g_shell.session.slots);
}

// Thumbnails (128 x 120) are shown at a whole number of output pixels per
// thumbnail pixel, so their text stays readable: as many as fit 108 units
// beside the list, centred in the box. At grid scale 1 not even one fits
// there, and the box grows to the thumbnail's own size against the grid's
// right edge, over the end of the slot rows.
int thumb_factor(int s) { return s * 108 / kThumbWidth; }

PanelRect preview_box(const PanelRect& p, int s) {
    if (thumb_factor(s) < 1) return {256 - 2 - (kThumbWidth + 2), p.y + 39, kThumbWidth + 2, kThumbHeight + 2};
    return {p.x + p.w + 5, p.y + 39, 110, 103};
}

void draw_slot_preview(Grid& g, const PanelRect& p) {
    const int slot = preview_slot();
    if (slot == 0) return;
    const PanelRect box = preview_box(p, g.s);
    const int bx = box.x + 1, by = box.y + 1, bw = box.w - 2, bh = box.h - 2;
    grid_fill(g, bx - 1, by - 1, bw + 2, bh + 2, kInnerBorder);
    grid_fill(g, bx, by, bw, bh, 0x000000);
    if (const u32* thumb = slot_thumbnail(g_shell.session.slots, slot)) {
        const int t = std::max(1, thumb_factor(g.s));
        const int tw = kThumbWidth * t, th = kThumbHeight * t;
        blit_scaled(*g.canvas, g.x + bx * g.s + (bw * g.s - tw) / 2, g.y + by * g.s + (bh * g.s - th) / 2, tw, th,
                    thumb, kThumbWidth, kThumbHeight);
        return;
    }
    const char* text = g_shell.session.slots.slots[slot].exists ? "NO PREVIEW" : "EMPTY SLOT";
    const int w = text_width(text, kSmallSize);
    grid_text(g, bx + (bw - w) / 2, by + bh / 2 - 3, kSubtitle, text, kSmallSize, bx + bw);
}

void draw_row(Grid& g, const PanelRect& p, int row, int y, int right) {
    const int page = g_menu.page;
    const int h = menu_row_height(page, row);
    const bool selected = row == g_menu.selected;
    if (selected) grid_fill(g, p.x + 3, y, right - p.x - 3, h, kHighlight);
    const std::string text = menu_row_text(page, row, g_shell.session.slots, g_menu.exit_slot);
    const int tx = p.x + 8;
    if (page == kPageMain) {
        const int w = text_width(text.c_str(), kTextSize);
        grid_text(g, p.x + (p.w - w) / 2, y + (h - 7) / 2, kRowText, text.c_str(), kTextSize, right);
        return;
    }
    if (page == kPageAchievements && is_achievement_row(row)) {
        draw_achievement_row(g, row, y, tx, right);
        return;
    }
    if (page == kPageAchievements && row == 0) {
        grid_text(g, tx, y + (h - 7) / 2, kRowText, text.c_str(), kTextSize, right);
        std::string value = g_shell.options.achievements ? "On" : "Off";
        if (selected) value = "< " + value + " >";
        const int vw = text_width(value.c_str(), kTextSize);
        grid_text(g, right - 6 - vw, y + (h - 7) / 2, selected ? kTitle : kRowText, value.c_str(), kTextSize, right);
        return;
    }
    if (page == kPageSave || page == kPageLoad) {
        const int slot = menu_slot_of_row(page, row, g_shell.session.slots);
        grid_text(g, tx, y + (slot ? 3 : (h - 7) / 2), kRowText, text.c_str(), kTextSize, right);
        if (slot) {
            const bool exists = g_shell.session.slots.slots[slot].exists;
            const u32 colour = selected ? kDateSelected : (exists ? kDateSaved : kDateEmpty);
            grid_text(g, tx + 4, y + 13, colour, slot_date(slot).c_str(), kSmallSize, right);
        }
        return;
    }
    grid_text(g, tx, y + (page == kPageOptions && row <= kOptSfx ? 2 : (h - 7) / 2), kRowText, text.c_str(),
              kTextSize, right);
    if (page != kPageOptions || row == kOptBack) return;
    std::string value = option_value_text(row);
    if (selected) value = "< " + value + " >";
    const int vw = text_width(value.c_str(), kTextSize);
    const int vy = row <= kOptSfx ? y + 2 : y + (h - 7) / 2;
    grid_text(g, right - 6 - vw, vy, selected ? kTitle : kRowText, value.c_str(), kTextSize, right);
    if (row <= kOptSfx) {
        int bx = 0, bw = 0;
        menu_volume_bar(row, &bx, &bw);
        const int v = row == kOptMusic ? g_shell.options.music_volume : g_shell.options.sfx_volume;
        grid_fill(g, bx, y + 12, bw, 4, kTrack);
        grid_fill(g, bx, y + 12, bw * std::clamp(v, 0, 100) / 100, 4, kThumb);
    }
}

}  // namespace

int menu_status_width(int page) { return menu_panel(page).w - 9; }

int menu_status_room(int page) { return has_status(page) ? kStatusLines : 0; }

std::vector<std::string> menu_status_lines(int page, const char* text) {
    // Words are kept whole and go to the next line when they do not fit;
    // a word wider than the whole line is cut into pieces that fit.
    const int width = menu_status_width(page);
    std::vector<std::string> lines;
    std::string line;
    const auto fits = [&](const std::string& t) { return text_width(t.c_str(), kSmallSize) <= width; };
    const std::string all = text ? text : "";
    size_t i = 0;
    while (i < all.size()) {
        while (i < all.size() && all[i] == ' ') ++i;
        size_t end = all.find(' ', i);
        if (end == std::string::npos) end = all.size();
        std::string word = all.substr(i, end - i);
        i = end;
        if (word.empty()) break;
        const std::string joined = line.empty() ? word : line + " " + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
        while (!fits(word)) {
            size_t n = word.size() - 1;
            while (n > 1 && !fits(word.substr(0, n))) --n;
            lines.push_back(word.substr(0, n));
            word = word.substr(n);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

PanelRect menu_panel(int page) {
    switch (page) {
        case kPageMain:
            return {52, 41, 152, 158};
        case kPageSave:
        case kPageLoad:
            return {6, 20, 132, 200};
        case kPageOptions:
            return {12, 17, 232, 206};
        case kPageExit:
            return {12, 64, 232, 112};
        case kPageAchievements:
            return {6, 6, 244, 228};
        default:
            return {12, 45, 232, 150};
    }
}

int menu_row_height(int page, int row) {
    switch (page) {
        case kPageMain:
            return 16;
        case kPageSave:
        case kPageLoad:
            return menu_slot_of_row(page, row, g_shell.session.slots) ? 24 : 14;
        case kPageOptions:
            return row <= kOptSfx ? 20 : 14;
        case kPageAchievements:
            return is_achievement_row(row) ? 48 : 12;
        default:
            return 14;
    }
}

int menu_rows_top(int page) {
    const PanelRect p = menu_panel(page);
    int y = p.y + (has_subtitle(page) ? 26 : 16) + 4;
    if (page == kPageExit) y += kWarningLine;
    return y;
}

int menu_rows_bottom(int page) {
    const PanelRect p = menu_panel(page);
    return p.y + p.h - 4 - (has_status(page) ? kStatusLine : 0);
}

void menu_clamp_scroll() {
    const int count = row_count();
    int last_start = 0;
    // The smallest start that still shows the last row.
    for (int first = count - 1; first >= 0; --first) {
        if (visible_end(first) < count) break;
        last_start = first;
    }
    g_menu.scroll = std::clamp(g_menu.scroll, 0, last_start);
}

void menu_keep_selected_visible() {
    if (g_menu.selected < g_menu.scroll) g_menu.scroll = g_menu.selected;
    while (g_menu.selected >= visible_end(g_menu.scroll) && g_menu.scroll < g_menu.selected) ++g_menu.scroll;
    menu_clamp_scroll();
}

int menu_row_at_grid(int gx, int gy) {
    const PanelRect p = menu_panel(g_menu.page);
    if (gx < p.x + 2 || gx >= p.x + p.w - 2) return -1;
    int y = menu_rows_top(g_menu.page);
    const int end = visible_end(g_menu.scroll);
    for (int row = g_menu.scroll; row < std::min(end, row_count()); ++row) {
        const int h = menu_row_height(g_menu.page, row);
        if (gy >= y && gy < y + h) return row;
        y += h;
    }
    return -1;
}

bool menu_volume_bar(int row, int* x, int* w) {
    if (row != kOptMusic && row != kOptSfx) return false;
    const PanelRect p = menu_panel(kPageOptions);
    *x = p.x + 8;
    *w = 100;
    return true;
}

PanelRect menu_preview_box(int s) { return preview_box(menu_panel(kPageSave), s); }

int menu_thumb_factor(int s) { return std::max(1, thumb_factor(s)); }

int menu_covered_rects(PanelRect out[2], int s) {
    const PanelRect p = menu_panel(g_menu.page);
    out[0] = p;
    if ((g_menu.page != kPageSave && g_menu.page != kPageLoad) || preview_slot() == 0) return 1;
    out[1] = preview_box(p, s);
    return 2;
}

void menu_draw(Canvas& canvas, int s, int gx, int gy) {
    Grid g{&canvas, s, gx, gy};
    const int page = g_menu.page;
    const PanelRect p = menu_panel(page);
    grid_fill(g, p.x, p.y, p.w, p.h, 0x000000);
    grid_frame(g, p.x, p.y, p.w, p.h, kOuterBorder);
    grid_frame(g, p.x + 1, p.y + 1, p.w - 2, p.h - 2, kInnerBorder);
    grid_text_centred(g, p, p.y + 6, kTitle, page_title(page), kTextSize);
    if (has_subtitle(page)) grid_text_centred(g, p, p.y + 16, kSubtitle, subtitle_text(page).c_str(), kTextSize);
    const int separator = p.y + (has_subtitle(page) ? 26 : 16);
    grid_fill(g, p.x + 4, separator, p.w - 8, 1, kInnerBorder);
    if (page == kPageExit && g_shell.unsaved_progress)
        grid_text_centred(g, p, separator + 4, kWarning, "Unsaved progress is lost.", kSmallSize);

    const bool bar = needs_scroll_bar();
    const int right = p.x + p.w - (bar ? 6 : 3);
    int y = menu_rows_top(page);
    const int end = std::min(visible_end(g_menu.scroll), row_count());
    for (int row = g_menu.scroll; row < end; ++row) {
        draw_row(g, p, row, y, right);
        y += menu_row_height(page, row);
    }
    if (bar) {
        const int top = menu_rows_top(page), bottom = menu_rows_bottom(page);
        const int track = bottom - top;
        const int count = row_count();
        const int shown = end - g_menu.scroll;
        const int length = std::max(8, track * shown / std::max(1, count));
        const int room = track - length;
        const int last_start = std::max(1, count - shown);
        const int at = top + room * std::min(g_menu.scroll, last_start) / last_start;
        grid_fill(g, p.x + p.w - 5, top, 2, track, kTrack);
        grid_fill(g, p.x + p.w - 5, at, 2, length, kThumb);
    }
    if (has_status(page) && g_menu.status[0]) {
        const std::vector<std::string> lines = menu_status_lines(page, g_menu.status);
        int ly = menu_rows_bottom(page) + 3;
        for (const std::string& line : lines) {
            grid_text(g, p.x + 6, ly, g_menu.status_colour, line.c_str(), kSmallSize, p.x + p.w - 3);
            ly += kStatusLineHeight;
        }
    }
    if (page == kPageSave || page == kPageLoad) draw_slot_preview(g, p);
}
