/*
 * Paints the panel of the page in g_menu, reading slots, achievements, options and status but
 * changing no field of g_menu. menu_draw sets up a Grid, through which the helpers turn grid units
 * into canvas pixels, and paints from back to front: panel, header, rows, scroll bar, status,
 * preview. Rows run from g_menu.scroll to menu_visible_end, and draw_row picks the layout for the
 * page. Positions and heights come from the same menu_layout functions that find the row under the
 * pointer, so a spacing changed here alone would separate what is seen from what is clicked.
 */
#include "shell/menu/menu_draw.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "session/slots.h"
#include "shell/menu/achievement_list.h"
#include "shell/menu/menu_layout.h"
#include "shell/menu/menu_page.h"
#include "shell/shell_state.h"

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

// The grid the current draw works on.
struct Grid {
    // Borrowed for the length of one menu_draw call; s is canvas pixels per grid unit, and x and y
    // are the grid's origin in canvas pixels.
    Canvas* canvas;
    int s, x, y;
};

// Takes grid units: with s = 3 and an origin at pixel 10, column 6 starts at pixel 10 + 6 * 3 =
// 28.
void grid_fill(Grid& g, int x, int y, int w, int h, u32 colour) {
    fill_rect(*g.canvas, g.x + x * g.s, g.y + y * g.s, w * g.s, h * g.s, colour, 255);
}

// The four strips lie inside the rectangle, so a second frame inset by one unit sits right against
// the first without covering it.
void grid_frame(Grid& g, int x, int y, int w, int h, u32 colour) {
    grid_fill(g, x, y, w, 1, colour);
    grid_fill(g, x, y + h - 1, w, 1, colour);
    grid_fill(g, x, y, 1, h, colour);
    grid_fill(g, x + w - 1, y, 1, h, colour);
}

// clip_right is a grid column, not a width; the left clip is the text's own start.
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
    // The page number is the index, so the titles must stay in page order and the 6 must follow
    // the last entry. Any other page gets an empty title.
    return page >= 0 && page <= 6 ? kTitles[page] : "";
}

std::string subtitle_text(int page) {
    return page == kPageAchievements ? achievement_list_subtitle(g_shell.session.achievements) : "Paused";
}

// Page 5's rows leave 6 units on either side of the text.
constexpr int kAchievementTextWidth = 244 - 8 - 12;

bool description_fits(const std::string& line) { return text_width(line.c_str(), kMenuSmallSize) <= kAchievementTextWidth; }

// Fills a 48-unit row: the strip covers y + 2 to y + 45 and the dividing line y + 46. An earned
// entry gets the brighter strip and title.
void draw_achievement_row(Grid& g, int row, int y, int tx, int right) {
    // Row 0 is the On/Off row, so row 1 is entry 0. The caller must pass a row of at least 1, or
    // the cast would wrap to a huge index. description_fits measures at the small size used below
    // to draw the lines.
    const AchievementListEntry e =
        achievement_list_entry(g_shell.session.achievements, static_cast<size_t>(row - 1), description_fits);
    const u32 base = rarity_colour(e.rarity_index, kShadeBase);
    const u32 light = rarity_colour(e.rarity_index, kShadeLight);
    const u32 dark = rarity_colour(e.rarity_index, kShadeDark);
    grid_fill(g, tx - 5, y + 2, 2, 44, e.earned ? base : dark);
    grid_text(g, tx, y + 3, e.earned ? light : base, e.title.c_str(), kMenuTextSize, right);
    const int pw = text_width(e.points.c_str(), kMenuTextSize);
    grid_text(g, right - 6 - pw, y + 3, base, e.points.c_str(), kMenuTextSize, right);
    // Lines step by 8 units, so two start at y + 14 and y + 22, above the rarity text at y + 35.
    for (size_t i = 0; i < e.description.size(); ++i)
        grid_text(g, tx, y + 14 + 8 * static_cast<int>(i), kRowText, e.description[i].c_str(), kMenuSmallSize, right);
    grid_text(g, tx, y + 35, base, e.rarity.c_str(), kMenuSmallSize, right);
    grid_fill(g, tx - 5, y + 46, right - tx, 1, dark);
}

int row_count() { return menu_row_count(g_menu.page, g_shell.session.slots); }

std::string slot_date(int slot) {
    const SlotInfo& info = g_shell.session.slots.slots[slot];
    // Leaves before mtime is read, which has a meaning only for a slot that exists.
    if (!info.exists) return "Empty";
    const std::time_t t = static_cast<std::time_t>(info.mtime);
    std::tm local{};
#if defined(_WIN32)
    // The Windows call takes its arguments in the opposite order to localtime_r and reports
    // failure by a nonzero value, not a null pointer.
    if (localtime_s(&local, &t) != 0) return "Saved";
#else
    if (!localtime_r(&t, &local)) return "Saved";
#endif
    char text[32];
    // strftime returns 0 when the text does not fit, and the buffer must not be read then.
    if (std::strftime(text, sizeof text, "%b %d, %H:%M", &local) == 0) return "Saved";
    return text;
}

void draw_slot_preview(Grid& g, const PanelRect& p) {
    // Follows the hovered row first and the selected one otherwise; 0 means a row without a slot,
    // which has no preview.
    const int slot = menu_preview_slot();
    if (slot == 0) return;
    const PanelRect box = menu_preview_box(g.s);
    const int bx = box.x + 1, by = box.y + 1, bw = box.w - 2, bh = box.h - 2;
    grid_fill(g, bx - 1, by - 1, bw + 2, bh + 2, kInnerBorder);
    grid_fill(g, bx, by, bw, bh, 0x000000);
    if (const u32* thumb = slot_thumbnail(g_shell.session.slots, slot)) {
        // Works in canvas pixels, so centring is not rounded to grid units. At s = 3 the factor is
        // 3 * 108 / 128 = 2, the picture 256 x 240 in a space of 324 x 303, and the margins 34 and
        // 31.
        const int t = menu_thumb_factor(g.s);
        const int tw = kThumbWidth * t, th = kThumbHeight * t;
        blit_scaled(*g.canvas, g.x + bx * g.s + (bw * g.s - tw) / 2, g.y + by * g.s + (bh * g.s - th) / 2, tw, th,
                    thumb, kThumbWidth, kThumbHeight);
        return;
    }
    const char* text = g_shell.session.slots.slots[slot].exists ? "NO PREVIEW" : "EMPTY SLOT";
    const int w = text_width(text, kMenuSmallSize);
    grid_text(g, bx + (bw - w) / 2, by + bh / 2 - 3, kSubtitle, text, kMenuSmallSize, bx + bw);
}

// Pages with their own layout return early. Options, Exit, Reset Achievements and the rows below
// the achievement entries reach the plain text at the end.
void draw_row(Grid& g, const PanelRect& p, int row, int y, int right) {
    const int page = g_menu.page;
    const int h = menu_row_height(page, row);
    const bool selected = row == g_menu.selected;
    // Painted before the text, which goes over it, and ended at right so that it stays clear of
    // the scroll bar.
    if (selected) grid_fill(g, p.x + 3, y, right - p.x - 3, h, kHighlight);
    const std::string text = menu_row_text(page, row, g_shell.session.slots, g_menu.exit_slot);
    const int tx = p.x + 8;
    if (page == kPageMain) {
        const int w = text_width(text.c_str(), kMenuTextSize);
        grid_text(g, p.x + (p.w - w) / 2, y + (h - 7) / 2, kRowText, text.c_str(), kMenuTextSize, right);
        return;
    }
    if (page == kPageAchievements && menu_is_achievement_row(row)) {
        draw_achievement_row(g, row, y, tx, right);
        return;
    }
    if (page == kPageAchievements && row == 0) {
        grid_text(g, tx, y + (h - 7) / 2, kRowText, text.c_str(), kMenuTextSize, right);
        std::string value = g_shell.options.achievements ? "On" : "Off";
        // Added before the width is measured, so the value keeps its right edge and grows to the
        // left.
        if (selected) value = "< " + value + " >";
        const int vw = text_width(value.c_str(), kMenuTextSize);
        grid_text(g, right - 6 - vw, y + (h - 7) / 2, selected ? kTitle : kRowText, value.c_str(), kMenuTextSize, right);
        return;
    }
    if (page == kPageSave || page == kPageLoad) {
        const int slot = menu_slot_of_row(page, row, g_shell.session.slots);
        // A slot row is 24 units high and holds the name at 3 and the date at 13; a row without a
        // slot is 14 high and centres its text.
        grid_text(g, tx, y + (slot ? 3 : (h - 7) / 2), kRowText, text.c_str(), kMenuTextSize, right);
        if (slot) {
            const bool exists = g_shell.session.slots.slots[slot].exists;
            const u32 colour = selected ? kDateSelected : (exists ? kDateSaved : kDateEmpty);
            grid_text(g, tx + 4, y + 13, colour, slot_date(slot).c_str(), kMenuSmallSize, right);
        }
        return;
    }
    // Volume rows are 20 units high, with the text at 2 to leave room for the bar at 12. The
    // comparison relies on the volume rows coming first on the page.
    grid_text(g, tx, y + (page == kPageOptions && row <= kOptSfx ? 2 : (h - 7) / 2), kRowText, text.c_str(),
              kMenuTextSize, right);
    if (page != kPageOptions || row == kOptBack) return;
    std::string value = option_value_text(row);
    if (selected) value = "< " + value + " >";
    const int vw = text_width(value.c_str(), kMenuTextSize);
    const int vy = row <= kOptSfx ? y + 2 : y + (h - 7) / 2;
    grid_text(g, right - 6 - vw, vy, selected ? kTitle : kRowText, value.c_str(), kMenuTextSize, right);
    if (row <= kOptSfx) {
        int bx = 0, bw = 0;
        // drag_volume takes the same bar from here, so the filled part ends where the pointer set
        // it: a volume of 70 fills 70 of the 100 units.
        menu_volume_bar(row, &bx, &bw);
        const int v = row == kOptMusic ? g_shell.options.music_volume : g_shell.options.sfx_volume;
        grid_fill(g, bx, y + 12, bw, 4, kTrack);
        grid_fill(g, bx, y + 12, bw * std::clamp(v, 0, 100) / 100, 4, kThumb);
    }
}

}  // namespace

void menu_draw(Canvas& canvas, int s, int gx, int gy) {
    Grid g{&canvas, s, gx, gy};
    const int page = g_menu.page;
    const PanelRect p = menu_panel(page);
    grid_fill(g, p.x, p.y, p.w, p.h, 0x000000);
    grid_frame(g, p.x, p.y, p.w, p.h, kOuterBorder);
    grid_frame(g, p.x + 1, p.y + 1, p.w - 2, p.h - 2, kInnerBorder);
    grid_text_centred(g, p, p.y + 6, kTitle, page_title(page), kMenuTextSize);
    if (menu_has_subtitle(page)) grid_text_centred(g, p, p.y + 16, kSubtitle, subtitle_text(page).c_str(), kMenuTextSize);
    // The 26 and 16 are repeated in menu_rows_top, which starts the rows 4 units lower, or 16 on
    // the exit page to leave room for the warning; change them together.
    const int separator = p.y + (menu_has_subtitle(page) ? 26 : 16);
    grid_fill(g, p.x + 4, separator, p.w - 8, 1, kInnerBorder);
    if (page == kPageExit && g_shell.unsaved_progress)
        grid_text_centred(g, p, separator + 4, kWarning, "Unsaved progress is lost.", kMenuSmallSize);

    const bool bar = menu_needs_scroll_bar();
    // The scroll bar takes columns p.w - 5 and p.w - 4, so rows stop one unit before it.
    const int right = p.x + p.w - (bar ? 6 : 3);
    int y = menu_rows_top(page);
    // menu_visible_end returns at least one row past its start, even for an empty list, so the row
    // count has to limit it.
    const int end = std::min(menu_visible_end(g_menu.scroll), row_count());
    for (int row = g_menu.scroll; row < end; ++row) {
        draw_row(g, p, row, y, right);
        y += menu_row_height(page, row);
    }
    if (bar) {
        const int top = menu_rows_top(page), bottom = menu_rows_bottom(page);
        const int track = bottom - top;
        const int count = row_count();
        const int shown = end - g_menu.scroll;
        // On the achievements page the track is 194 units. With 4 of 20 rows shown the thumb is
        // 194 * 4 / 20 = 38 long, leaving 156 to travel; at scroll 8 of 16 it starts at 36 + 78 =
        // 114.
        const int length = std::max(8, track * shown / std::max(1, count));
        const int room = track - length;
        // At least 1, because it is a divisor below.
        const int last_start = std::max(1, count - shown);
        const int at = top + room * std::min(g_menu.scroll, last_start) / last_start;
        grid_fill(g, p.x + p.w - 5, top, 2, track, kTrack);
        grid_fill(g, p.x + p.w - 5, at, 2, length, kThumb);
    }
    if (menu_has_status(page) && g_menu.status[0]) {
        const std::vector<std::string> lines = menu_status_lines(page, g_menu.status);
        int ly = menu_rows_bottom(page) + 3;
        for (const std::string& line : lines) {
            // The 6 units on the left and 3 on the right are the 9 that menu_status_width takes
            // off when the lines are broken.
            grid_text(g, p.x + 6, ly, g_menu.status_colour, line.c_str(), kMenuSmallSize, p.x + p.w - 3);
            ly += kMenuStatusLineHeight;
        }
    }
    // Comes last because at grid scale 1 the box starts at column 124 while the panel reaches 138,
    // so it must cover the row ends.
    if (page == kPageSave || page == kPageLoad) draw_slot_preview(g, p);
}
