#include "shell/menu/menu_layout.h"

#include <algorithm>

#include "shell/draw/canvas.h"
#include "shell/menu/menu_page.h"
#include "shell/shell_state.h"

namespace {

constexpr int kStatusLines = 3;       // "Slot 999 is from a different version" needs three on the slot pages
constexpr int kStatusLine = 4 + kStatusLines * kMenuStatusLineHeight;  // room for the status under the rows
constexpr int kWarningLine = 12;  // page 4's "Unsaved progress is lost."

int row_count() { return menu_row_count(g_menu.page, g_shell.session.slots); }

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

}  // namespace

bool menu_has_subtitle(int page) { return page == kPageMain || page == kPageAchievements; }

// Page 0 shows the confirmation of a save made from the Save page.
bool menu_has_status(int page) {
    return page == kPageMain || page == kPageSave || page == kPageLoad || page == kPageExit;
}

bool menu_is_achievement_row(int row) {
    return row >= 1 && row <= static_cast<int>(g_shell.session.achievements.count);
}

int menu_visible_end(int first) {
    const int count = row_count();
    const int room = menu_rows_bottom(g_menu.page) - menu_rows_top(g_menu.page);
    int used = 0;
    int row = first;
    while (row < count && used + menu_row_height(g_menu.page, row) <= room) used += menu_row_height(g_menu.page, row++);
    return std::max(row, first + 1);
}

bool menu_needs_scroll_bar() { return menu_visible_end(0) < row_count(); }

int menu_preview_slot() {
    const int row = g_menu.hovered >= 0 ? g_menu.hovered : g_menu.selected;
    return menu_slot_of_row(g_menu.page, row, g_shell.session.slots);
}

int menu_status_width(int page) { return menu_panel(page).w - 9; }

int menu_status_room(int page) { return menu_has_status(page) ? kStatusLines : 0; }

std::vector<std::string> menu_status_lines(int page, const char* text) {
    // Words are kept whole and go to the next line when they do not fit;
    // a word wider than the whole line is cut into pieces that fit.
    const int width = menu_status_width(page);
    std::vector<std::string> lines;
    std::string line;
    const auto fits = [&](const std::string& t) { return text_width(t.c_str(), kMenuSmallSize) <= width; };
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
            return menu_is_achievement_row(row) ? 48 : 12;
        default:
            return 14;
    }
}

int menu_rows_top(int page) {
    const PanelRect p = menu_panel(page);
    int y = p.y + (menu_has_subtitle(page) ? 26 : 16) + 4;
    if (page == kPageExit) y += kWarningLine;
    return y;
}

int menu_rows_bottom(int page) {
    const PanelRect p = menu_panel(page);
    return p.y + p.h - 4 - (menu_has_status(page) ? kStatusLine : 0);
}

void menu_clamp_scroll() {
    const int count = row_count();
    int last_start = 0;
    // The smallest start that still shows the last row.
    for (int first = count - 1; first >= 0; --first) {
        if (menu_visible_end(first) < count) break;
        last_start = first;
    }
    g_menu.scroll = std::clamp(g_menu.scroll, 0, last_start);
}

void menu_keep_selected_visible() {
    if (g_menu.selected < g_menu.scroll) g_menu.scroll = g_menu.selected;
    while (g_menu.selected >= menu_visible_end(g_menu.scroll) && g_menu.scroll < g_menu.selected) ++g_menu.scroll;
    menu_clamp_scroll();
}

int menu_row_at_grid(int gx, int gy) {
    const PanelRect p = menu_panel(g_menu.page);
    if (gx < p.x + 2 || gx >= p.x + p.w - 2) return -1;
    int y = menu_rows_top(g_menu.page);
    const int end = menu_visible_end(g_menu.scroll);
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
    if ((g_menu.page != kPageSave && g_menu.page != kPageLoad) || menu_preview_slot() == 0) return 1;
    out[1] = preview_box(p, s);
    return 2;
}
