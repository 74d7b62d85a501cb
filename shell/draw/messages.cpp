#include "shell/draw/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "session/play_area.h"

namespace {

// Five rows from the top; bits 4, 2 and 1 are the left, middle and right pixel.
struct SmallGlyph {
    char code;
    u8 rows[5];
};
constexpr SmallGlyph kSmallFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}},
    {'C', {3, 4, 4, 4, 3}}, {'D', {6, 5, 5, 5, 6}}, {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}},
    {'G', {3, 4, 5, 5, 3}}, {'H', {5, 5, 7, 5, 5}}, {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 2}},
    {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}}, {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}},
    {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}}, {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}},
    {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}}, {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}},
    {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}}, {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}},
    {'-', {0, 0, 7, 0, 0}}, {'.', {0, 0, 0, 0, 2}}, {':', {0, 2, 0, 2, 0}}, {'/', {1, 1, 2, 4, 4}},
    {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}}, {'=', {0, 7, 0, 7, 0}}, {'+', {0, 2, 7, 2, 0}},
    {'!', {2, 2, 2, 0, 2}}, {'?', {7, 1, 3, 0, 2}}, {',', {0, 0, 0, 2, 4}}, {'\'', {2, 2, 0, 0, 0}},
};

const SmallGlyph* small_glyph(char ch) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    for (const SmallGlyph& g : kSmallFont)
        if (g.code == ch) return &g;
    return nullptr;
}

constexpr int kMaxLines = 8;
constexpr size_t kMaxLineLength = 95;
constexpr u32 kTitleColour = 0xFFD25A;
constexpr u32 kLineColour = 0xE6E6E6;

}  // namespace

void small_text_draw(u32* picture, int width, int height, int x, int y, u32 colour, const char* text) {
    const u32 argb = colour | 0xFF000000u;
    for (int i = 0; text[i]; ++i) {
        const SmallGlyph* g = small_glyph(text[i]);
        if (!g) continue;
        const int cx = x + 4 * i;
        for (int r = 0; r < 5; ++r) {
            const int py = y + r;
            if (py < 0 || py >= height) continue;
            for (int c = 0; c < 3; ++c) {
                const int px = cx + c;
                if (px < 0 || px >= width || !(g->rows[r] & (4 >> c))) continue;
                picture[py * width + px] = argb;
            }
        }
    }
}

namespace {

// True when the picture shows anything in the rectangle (and two pixels
// around it sideways) other than the colour of its row's last pixel: the
// background of a band of text such as the room title.
bool shows_something(const u32* picture, int x, int y, int w, int h) {
    const int x0 = std::max(0, x - 2), x1 = std::min(kMessagePictureWidth, x + w + 2);
    const int y1 = std::min(kMessagePictureHeight, y + h);
    for (int row = std::max(0, y); row < y1; ++row) {
        const u32* line = picture + static_cast<size_t>(row) * kMessagePictureWidth;
        const u32 background = line[kMessagePictureWidth - 1] & 0xFFFFFFu;
        for (int col = x0; col < x1; ++col)
            if ((line[col] & 0xFFFFFFu) != background) return true;
    }
    return false;
}

}  // namespace

MessageBox message_box_place(const u32* picture, int box_w, int box_h) {
    // The first of these that covers nothing: centred at the top, the top's
    // right and left ends (the room title sits at the top left), then the
    // bottom's right and left ends (the verbs sit at the bottom left). When
    // each covers something the box stays centred at the top.
    const int centred = (kMessagePictureWidth - box_w) / 2;
    const int right = kMessagePictureWidth - 6 - box_w;
    const int bottom = kMessagePictureHeight - 6 - box_h;
    const MessageBox candidates[] = {{centred, 6}, {right, 6}, {6, 6}, {right, bottom}, {6, bottom}};
    for (const MessageBox& c : candidates)
        if (c.x >= 0 && c.x + box_w <= kMessagePictureWidth && !shows_something(picture, c.x, c.y, box_w, box_h)) return c;
    return candidates[0];
}

void message_draw(u32* picture, const char* text) {
    // Split into at most 8 lines: the title up to the first break, then one
    // line per further break.
    std::string lines[kMaxLines];
    int count = 0;
    const char* p = text;
    while (count < kMaxLines) {
        const char* end = std::strchr(p, '\n');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        lines[count++].assign(p, std::min(n, kMaxLineLength));
        if (!end) break;
        p = end + 1;
    }
    size_t longest = 0;
    for (int i = 0; i < count; ++i) longest = std::max(longest, lines[i].size());

    int box_w = 4 * static_cast<int>(longest) + 7;
    if (box_w > kMessagePictureWidth - 4) box_w = kMessagePictureWidth - 4;
    const int box_h = 19 + 8 * (count - 1);
    const MessageBox placed = message_box_place(picture, box_w, box_h);
    const int box_x = placed.x, box_y = placed.y;
    const int w = kMessagePictureWidth;
    const int h = kMessagePictureHeight;

    for (int y = box_y; y < std::min(box_y + box_h, h); ++y) {
        for (int x = box_x; x < box_x + box_w; ++x) {
            u32& px = picture[y * w + x];
            const u32 r = (27 * ((px >> 16) & 0xFF) + 5472) / 255;
            const u32 g = (27 * ((px >> 8) & 0xFF) + 5472) / 255;
            const u32 b = (27 * (px & 0xFF) + 7296) / 255;
            px = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    const u32 outline = kTitleColour | 0xFF000000u;
    const int bottom = std::min(box_y + box_h, h) - 1;
    for (int x = box_x; x < box_x + box_w; ++x) {
        picture[box_y * w + x] = outline;
        picture[bottom * w + x] = outline;
    }
    for (int y = box_y; y <= bottom; ++y) {
        picture[y * w + box_x] = outline;
        picture[y * w + box_x + box_w - 1] = outline;
    }
    for (int i = 0; i < count; ++i)
        small_text_draw(picture, w, h, box_x + 4, box_y + 4 + 8 * i, i == 0 ? kTitleColour : kLineColour,
                        lines[i].c_str());
}

namespace {

constexpr const char* kPopupPrefix = "ACHIEVEMENT UNLOCKED";
// The Legendary colours: base, light, dark.
constexpr u32 kPopupBase = 0xFFD25A;
constexpr u32 kPopupLight = 0xFFF0A8;
constexpr u32 kPopupDark = 0xB5771C;
constexpr u32 kPopupText = 0xE6E6E6;
constexpr size_t kPopupWrap = 40;  // description characters per line

void frame_line(u32* picture, const PopupBox& b, int inset, u32 colour) {
    const u32 argb = colour | 0xFF000000u;
    const int x0 = b.x + inset, x1 = b.x + b.w - 1 - inset;
    const int y0 = b.y + inset, y1 = b.y + b.h - 1 - inset;
    for (int x = x0; x <= x1; ++x) {
        picture[y0 * kMessagePictureWidth + x] = argb;
        picture[y1 * kMessagePictureWidth + x] = argb;
    }
    for (int y = y0; y <= y1; ++y) {
        picture[y * kMessagePictureWidth + x0] = argb;
        picture[y * kMessagePictureWidth + x1] = argb;
    }
}

void popup_draw(u32* picture, const char* text, const PlayArea* area) {
    std::vector<std::string> lines;
    std::string title;
    const char* body = std::strchr(text, '\n');
    if (body) {
        const char* title_end = std::strchr(body + 1, '\n');
        title.assign(body + 1, title_end ? static_cast<size_t>(title_end - body - 1) : std::strlen(body + 1));
        if (title.size() > kPopupWrap) title.resize(kPopupWrap);
        if (title_end) lines = wrap_words(title_end + 1, kPopupWrap);
    }
    if (lines.size() > 6) lines.resize(6);
    size_t longest = std::max(std::strlen(kPopupPrefix), title.size());
    for (const std::string& l : lines) longest = std::max(longest, l.size());
    const PopupBox b = achievement_popup_box(static_cast<int>(longest), 2 + static_cast<int>(lines.size()), area);

    for (int y = b.y; y < b.y + b.h; ++y) {
        for (int x = b.x; x < b.x + b.w; ++x) {
            u32& px = picture[y * kMessagePictureWidth + x];
            const u32 r = (27 * ((px >> 16) & 0xFF) + 5472) / 255;
            const u32 g = (27 * ((px >> 8) & 0xFF) + 5472) / 255;
            const u32 bl = (27 * (px & 0xFF) + 7296) / 255;
            px = 0xFF000000u | r << 16 | g << 8 | bl;
        }
    }
    frame_line(picture, b, 0, kPopupBase);
    frame_line(picture, b, 1, kPopupDark);
    const int w = kMessagePictureWidth, h = kMessagePictureHeight;
    auto centred = [&](int y, u32 colour, const std::string& line) {
        const int lw = 4 * static_cast<int>(line.size()) - 1;
        small_text_draw(picture, w, h, b.x + (b.w - lw) / 2, y, colour, line.c_str());
    };
    centred(b.y + 5, kPopupLight, kPopupPrefix);
    centred(b.y + 13, kPopupBase, title);
    for (size_t i = 0; i < lines.size(); ++i) centred(b.y + 23 + 8 * static_cast<int>(i), kPopupText, lines[i]);
}

}  // namespace

PopupBox achievement_popup_box(int longest_line, int lines, const PlayArea* area) {
    PopupBox b{};
    b.w = std::min(kMessagePictureWidth, 4 * longest_line + 11);
    // Prefix and title, a two-pixel gap, then the description lines.
    b.h = std::min(kMessagePictureHeight, 8 * lines + (lines > 2 ? 8 : 7));
    int cx = kMessagePictureWidth / 2, cy = kMessagePictureHeight / 2;
    if (!area) {
        b.x = std::clamp(cx - b.w / 2, 0, kMessagePictureWidth - b.w);
        b.y = std::clamp(cy - b.h / 2, 0, kMessagePictureHeight - b.h);
        return b;
    }
    // Centred on the play area across; up and down it goes where the play
    // area is not, so the object just used stays in sight: above the area,
    // over the room title (a three-line popup fits the 32 lines there), and
    // against the picture's top when taller. The band below holds the verbs
    // and the inventory, which the player may be using; only when there is
    // no band above the area (under 16 lines) does the popup go below it.
    cx = (area->left + area->right + 1) / 2;
    b.x = std::clamp(cx - b.w / 2, 0, kMessagePictureWidth - b.w);
    const int above = std::max(0, area->first_line);
    const int below = std::max(0, kMessagePictureHeight - 1 - area->last_line);
    if (above >= 16 || below < above) {
        b.y = b.h <= above ? (above - b.h) / 2 : 0;
    } else {
        const int top = kMessagePictureHeight - below;
        b.y = b.h <= below ? top + (below - b.h) / 2 : kMessagePictureHeight - b.h;
    }
    b.y = std::clamp(b.y, 0, kMessagePictureHeight - b.h);
    return b;
}

void message_draw(u32* picture, const char* text, const PlayArea* area) {
    if (std::strncmp(text, kPopupPrefix, std::strlen(kPopupPrefix)) == 0) {
        popup_draw(picture, text, area);
        return;
    }
    message_draw(picture, text);
}

std::vector<std::string> wrap_words(const std::string& text, size_t max_chars) {
    std::vector<std::string> out;
    if (max_chars == 0) return out;
    std::string line;
    size_t i = 0;
    auto flush = [&] {
        out.push_back(line);
        line.clear();
    };
    while (i < text.size()) {
        if (text[i] == '\n') {
            flush();
            ++i;
            continue;
        }
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = text.find_first_of(" \n", i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        i = end;
        while (word.size() > max_chars) {
            if (!line.empty()) flush();
            out.push_back(word.substr(0, max_chars));
            word.erase(0, max_chars);
        }
        if (word.empty()) continue;
        if (!line.empty() && line.size() + 1 + word.size() > max_chars) flush();
        if (!line.empty()) line += ' ';
        line += word;
    }
    if (!line.empty()) flush();
    return out;
}
