/*
 * Finds the cartridge image to play and reports its path, release and save name. Image bytes are
 * identified by a hash of their PRG part, or else by the game's code signatures, which registers a
 * modified copy in a list held for the whole run. launcher_run ties this together: a command-line
 * image is only identified, otherwise the program folder is scanned, and the outcome is settled by
 * a lone match, a remembered id, the chooser window, a stored path or the file dialog. Releases
 * travel as pointers into two static lists, so launcher_reset makes earlier pointers to modified
 * copies invalid.
 */
#include "shell/launcher/launcher.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/platform.h"
#include "base/player_folders.h"
#include "game/game_module.h"
#include "host/host.h"
#include "shell/draw/canvas.h"
#include "shell/launcher/launcher_platform.h"

// A const at namespace scope is local to its source file by default; the extern declarations in
// the header are what let other files link to these texts. This title serves both the chooser
// window and the launcher's message boxes.
const char* const kLauncherTitle = "Dusk Abbey NES PC";
const char* const kDialogTitle = "Choose your Dusk Abbey ROM";
const char* const kDialogFilter = "NES ROM (*.nes)";
// Each text names only what the system showing it has: the Windows package
// carries README.txt and takes an image dropped on the program; elsewhere
// the program is started with the image's path.
#if defined(_WIN32)
const char* const kNoRomText =
    "No Dusk Abbey ROM was chosen.\n\nStart the game again and pick your own copy of the NES ROM (the prototype or "
    "the retail US cartridge),\nor put it in the same folder as this program (any file name ending in .nes). See "
    "README.txt.";
// Shown when the dialog could not be opened, as opposed to cancelled, so it offers only ways in
// that need no dialog.
const char* const kNoDialogText =
    "No file dialog could be shown to choose your Dusk Abbey ROM.\n\nPut your own copy of the NES ROM in the same "
    "folder as this program (any file name ending in .nes),\nor drop the .nes file onto dusk-abbey.exe. See "
    "README.txt.";
#else
const char* const kNoRomText =
    "No Dusk Abbey ROM was chosen.\n\nStart the game again and pick your own copy of the NES ROM (the prototype or "
    "the retail US cartridge),\nor put it in the same folder as this program (any file name ending in .nes),\nor "
    "start the program with the ROM's path: dusk-abbey /path/to/game.nes";
const char* const kNoDialogText =
    "No file dialog could be shown to choose your Dusk Abbey ROM (the desktop portal, zenity and kdialog\nall "
    "failed to start).\n\nPut your own copy of the NES ROM in the same folder as this program (any file name "
    "ending in .nes),\nor start the program with the ROM's path: dusk-abbey /path/to/game.nes";
#endif
// Shown after a pick that was not identified; launcher_run then opens the dialog again rather than
// ending.
const char* const kUnknownRomText =
    "That file is not a Dusk Abbey ROM this game knows.\nOnly the prototype and the retail US ROM work.";

namespace {

// config.ini is small, but players keep notes in it; past this size it is
// not a settings file, so it is neither read nor rewritten.
constexpr size_t kConfigReadLimit = 1u << 20;

// The modified copies registered in this run. identify_image_bytes refuses to add beyond
// kMaxCustomReleases, which is exactly the reserved capacity, so push_back never reallocates.
// Raising one limit without the other would leave g_current_release and the candidates' pointers
// dangling.
std::vector<LauncherRelease>& custom_releases() {
    // Reserved once so that handed-out pointers stay valid for the run.
    static std::vector<LauncherRelease> list = [] {
        std::vector<LauncherRelease> v;
        v.reserve(kMaxCustomReleases);
        return v;
    }();
    return list;
}

// Built from the game module on first use and not changed afterwards, so the addresses of its
// elements identify a release for the rest of the run. launcher_run relies on this when it
// compares pointers to spot duplicates.
const std::vector<LauncherRelease>& known_releases() {
    static const std::vector<LauncherRelease> list = [] {
        std::vector<LauncherRelease> v;
        for (const GameRelease& r : game_module().releases)
            v.push_back(LauncherRelease{r.id, r.display_name, r.save_base, r.prg_hash, false});
        return v;
    }();
    return list;
}

// The id is "x" and eight upper-case digits padded with zeros: 0xBEEF gives "x0000BEEF". It ends
// up in save names and in config.ini, so changing the format would orphan existing saves and
// remembered choices.
std::string hex_id(u32 hash) {
    char text[16];
    std::snprintf(text, sizeof text, "x%08X", hash);
    return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Where the value starts when the line is "key [blanks] = [blanks] value", or npos.
size_t value_start(const std::string& line, const char* key) {
    const size_t key_length = std::strlen(key);
    // A matching prefix is not enough: with key "Rom", the line "RomPath = a" passes here but
    // meets 'P' where '=' must stand and is turned down below. Blanks before the key also make the
    // line no match.
    if (line.compare(0, key_length, key) != 0) return std::string::npos;
    size_t at = key_length;
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at >= line.size() || line[at] != '=') return std::string::npos;
    ++at;
    while (at < line.size() && is_blank(line[at])) ++at;
    return at;
}

// An empty directory means the current one. A directory that already ends in a slash of either
// kind is joined directly, so no second separator is put in.
std::string join_dir(const std::string& dir, const std::string& name) {
    if (dir.empty()) return "./" + name;
    const char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : platform::path_join(dir, name);
}

// Letter case is ignored on every system, as Windows' wildcard search does:
// an image copied from a FAT card is often "GAME.NES".
bool has_nes_extension(const std::string& name) {
    if (name.size() < 4) return false;
    return SDL_strcasecmp(name.substr(name.size() - 4).c_str(), ".nes") == 0;
}

// The checks of identify_image_bytes that need only the header and the size.
bool image_header_fits(const std::vector<u8>& header, u64 size) {
    // The 16-byte minimum guards the reads of header[4] and header[6] below, as a short file
    // yields fewer bytes than were asked for.
    if (header.size() < 16 || size <= 16 || size > kMaxImageBytes) return false;
    if (std::memcmp(header.data(), "NES\x1A", 4) != 0 || header[4] == 0) return false;
    const u64 trainer = (header[6] & 0x04) ? 512 : 0;
    // The size may exceed the sum, since other data can follow the PRG part. With 16 banks and a
    // trainer the least size is 16 + 512 + 262144 = 262672 bytes.
    return size >= 16 + trainer + header[4] * u64{16384};
}

}  // namespace

// Tries an exact PRG hash first and the modified-copy rules second. The same bytes give the same
// pointer each time until launcher_reset, because a registered copy is looked up before a new one
// is added.
const LauncherRelease* identify_image_bytes(const std::vector<u8>& bytes) {
    if (bytes.size() <= 16 || bytes.size() > kMaxImageBytes) return nullptr;
    if (std::memcmp(bytes.data(), "NES\x1A", 4) != 0) return nullptr;
    const size_t banks = bytes[4];
    if (banks == 0) return nullptr;
    const size_t trainer = (bytes[6] & 0x04) ? 512 : 0;
    const size_t prg_size = banks * 16384;
    // Must come before the hash and the signature comparison, which both read inside the PRG range
    // without checks of their own.
    if (bytes.size() < 16 + trainer + prg_size) return nullptr;
    const u8* prg = bytes.data() + 16 + trainer;
    // Only the PRG part is hashed. The header, the trainer and whatever follows the PRG do not
    // count, so two files that differ only there are the same release.
    const u32 hash = fnv1a_bytes(prg, prg_size);

    for (const LauncherRelease& r : known_releases())
        if (r.prg_hash == hash) return &r;

    // A modified copy: board 1 (any low-nibble flags), a plain header, the
    // game's PRG size and its code where the game keeps it.
    if (bytes[7] >= 16 || bytes[6] < 16 || bytes[6] > 31) return nullptr;
    // With 16384 bytes to a bank, these two counts admit PRG sizes of 256 KiB and 512 KiB only.
    // The hash match above has no such limit.
    if (banks != 16 && banks != 32) return nullptr;
    for (const CodeSignature& s : game_module().signatures) {
        size_t offset = 0;
        // Where a signature lies depends on the PRG size, so the offset is worked out for this
        // image. One signature without an offset or with differing bytes rejects the copy.
        if (!signature_offset(s, prg_size, &offset)) return nullptr;
        if (std::memcmp(prg + offset, s.bytes, sizeof s.bytes) != 0) return nullptr;
    }
    std::vector<LauncherRelease>& customs = custom_releases();
    for (const LauncherRelease& r : customs)
        if (r.prg_hash == hash) return &r;
    if (customs.size() >= kMaxCustomReleases) return nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "Dusk Abbey (custom ROM %08X)", hash);
    // The "%s" in the save pattern is filled in later by release_save_base, not here. For hash
    // 0x0000BEEF the id is "x0000BEEF" and the saves become "DuskAbbey_x0000BEEF", so each
    // modified copy with its own hash has its own saves.
    customs.push_back(LauncherRelease{hex_id(hash), name, "DuskAbbey_%s", hash, true});
    return &customs.back();
}

// Identifying a file can register it as a modified copy, so even a scan that ends without a pick
// may use up places in the limited list.
const LauncherRelease* identify_image(const std::string& path) {
    // The size and the 16-byte header rule out most files (a folder of other
    // *.nes files is scanned at every start); only a candidate is read whole.
    std::vector<u8> bytes;
    u64 size = 0;
    if (!read_file_head(path, 16, &bytes, nullptr, &size) || !image_header_fits(bytes, size)) return nullptr;
    if (!read_whole_file(path, kMaxImageBytes, &bytes)) return nullptr;
    return identify_image_bytes(bytes);
}

const std::vector<LauncherRelease>& launcher_custom_releases() { return custom_releases(); }

namespace {
// Points into one of the two release lists and owns nothing. It stays null until launcher_run
// identifies an image.
const LauncherRelease* g_current_release = nullptr;
}  // namespace

const LauncherRelease* launcher_current_release() { return g_current_release; }

// The pointer is cleared along with the list because it may point into it. Known releases are
// kept, since they come from the game module and do not depend on the run. Clearing keeps the
// vector's capacity, so the reserve still holds.
void launcher_reset() {
    custom_releases().clear();
    g_current_release = nullptr;
}

std::string release_save_base(const LauncherRelease& release) {
    if (release.save_base.empty()) return {};
    // The retail release keeps its name in the save's name; every other one,
    // the uncensored edition included, is named by its PRG hash, so saves
    // made by earlier editions of the program are found again.
    const std::string id = (release.custom || release.id == "retail") ? release.id : hex_id(release.prg_hash);
    std::string base = release.save_base;
    // Only the first "%s" is replaced, and by plain text replacement: the pattern is never used as
    // a printf format, so other percent signs in it do no harm. A pattern without "%s" is used as
    // it stands.
    const size_t at = base.find("%s");
    if (at != std::string::npos) base.replace(at, 2, id);
    if (base.size() > kSaveBaseMax) base.resize(kSaveBaseMax);
    return base;
}

// Sections are ignored: a matching line counts wherever it stands, and a later one overrides an
// earlier one. An unreadable or oversized file gives the same empty result as a missing key, so
// callers cannot tell these apart.
std::string read_config_value(const std::string& dir, const char* key, size_t size) {
    std::vector<u8> bytes;
    // Turning away size 0 here also keeps size - 1 below from wrapping around to a huge limit.
    if (size == 0 || !read_whole_file(join_dir(dir, "config.ini"), kConfigReadLimit, &bytes)) return {};
    const std::string text(bytes.begin(), bytes.end());
    std::string value;
    size_t line_start = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        const std::string line = text.substr(line_start, line_end - line_start);
        const size_t at = value_start(line, key);
        if (at != std::string::npos) {
            // Cutting at CR makes files with Windows line ends give the same value as those with
            // plain LF. Blanks at the end of the value are kept.
            size_t end = line.find('\r', at);
            if (end == std::string::npos) end = line.size();
            value = line.substr(at, end - at);
            if (value.size() > size - 1) value.resize(size - 1);
        }
        line_start = line_end + 1;
    }
    return value;
}

namespace {

// text with every "key =" line dropped and "key = value" put right after the
// first "[Game]" line, or appended under a new "[Game]".
std::string config_with_game_value(const std::string& text, const char* key, const std::string& value) {
    const std::string entry = std::string(key) + " = " + value + "\n";
    std::string out;
    bool inserted = false;
    size_t line_start = 0;
    while (line_start < text.size()) {
        size_t line_end = text.find('\n', line_start);
        const bool has_break = line_end != std::string::npos;
        if (!has_break) line_end = text.size();
        // The line keeps its own break, so copied lines retain CR LF or LF as they had it. Only a
        // last line without a break comes out bare.
        const std::string line = text.substr(line_start, line_end - line_start + (has_break ? 1 : 0));
        line_start = line_end + 1;
        if (value_start(line, key) != std::string::npos) continue;
        out += line;
        if (!inserted && line.compare(0, 6, "[Game]") == 0) {
            // Without this, a "[Game]" that ends the file with no line break would run together
            // with the new entry.
            if (!has_break) out += '\n';
            out += entry;
            inserted = true;
        }
    }
    if (!inserted) {
        // The same care for a file whose last line is unfinished; an empty text gets no blank line
        // in front.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "[Game]\n" + entry;
    }
    return out;
}

}  // namespace

std::string config_with_rom_path(const std::string& text, const std::string& path) {
    return config_with_game_value(text, "RomPath", path);
}

std::string config_with_rom(const std::string& text, const std::string& id) {
    return config_with_game_value(text, "Rom", id);
}

namespace {

// Reads, edits and replaces the whole file, so the size limit matters: a partial read written back
// would lose the rest of the player's settings.
bool store_config(const std::string& dir, const char* key, const std::string& value) {
    const std::string file = join_dir(dir, "config.ini");
    std::vector<u8> bytes;
    FileError error;
    if (!read_whole_file(file, kConfigReadLimit, &bytes, &error)) {
        // A missing file starts empty; one we cannot read whole stays as it is.
        if (error.step != FileStep::Open) return false;
        bytes.clear();
    }
    const std::string text = config_with_game_value(std::string(bytes.begin(), bytes.end()), key, value);
    return replace_file_atomically(file, reinterpret_cast<const u8*>(text.data()), text.size());
}

}  // namespace

bool store_rom_path(const std::string& dir, const std::string& path) { return store_config(dir, "RomPath", path); }

bool store_rom_choice(const std::string& dir, const std::string& id) { return store_config(dir, "Rom", id); }

// ---------------------------------------------------------------------------
// The version chooser.

namespace {

constexpr int kGridWidth = 256;
constexpr int kRowTop = 40;
constexpr int kRowPitch = 16;
// Room for a row's text in grid units. The text starts at 16, so it ends at 244, inside the
// frame's right side at 254. chooser_fit measures against the same value.
constexpr int kTextRoom = 228;
constexpr u32 kGreen = 0xB8D808;
constexpr u32 kOrange = 0xD86000;
constexpr u32 kDim = 0x707828;
constexpr u32 kWhite = 0xFCFCFC;

// Positions are reckoned in grid units, 256 across, and multiplied by the scale for fill_rect and
// draw_text; frame_rect is given units and the scale. Row positions must agree with
// chooser_row_at, or clicks would land on a different row from the one drawn.
void draw_chooser(Canvas& canvas, const ChooserLayout& layout, const std::vector<std::string>& rows, int selected,
                  bool remember) {
    const int s = layout.scale;
    const int units_high = layout.height / s;
    fill_rect(canvas, 0, 0, canvas.width, canvas.height, 0x000000, 255);
    frame_rect(canvas, 2, 2, kGridWidth - 4, units_high - 4, s, kGreen);
    frame_rect(canvas, 3, 3, kGridWidth - 6, units_high - 6, s, kOrange);
    auto centred = [&](int y, u32 colour, const char* text) {
        const int x = (kGridWidth - text_width(text, 8)) / 2;
        draw_text(canvas, x * s, y * s, s, colour, text, 8, 0, canvas.width);
    };
    centred(10, kGreen, "Dusk Abbey");
    centred(21, kDim, "Choose a version to play");
    fill_rect(canvas, 8 * s, 33 * s, (kGridWidth - 16) * s, s, kOrange, 255);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int y = kRowTop + kRowPitch * static_cast<int>(i);
        const bool on = static_cast<int>(i) == selected;
        if (on) fill_rect(canvas, 8 * s, (y + 2) * s, 3 * s, 11 * s, 0xFFFFFF, 255);
        const ChooserText fit = chooser_fit(rows[i]);
        draw_text(canvas, 16 * s, (y + 4) * s, s, on ? kWhite : kGreen, fit.text.c_str(), fit.space, 0,
                  (16 + kTextRoom) * s);
    }
    // Under the rows: the remember box and how to get the chooser back.
    const int y = kRowTop + kRowPitch * static_cast<int>(rows.size());
    draw_text(canvas, 16 * s, (y + 4) * s, s, kGreen, chooser_remember_text(remember).c_str(), 8, 0,
              (16 + kTextRoom) * s);
    draw_text(canvas, 16 * s, (y + kRowPitch + 2) * s, s, kDim, kChooserShiftHint, 7, 0, (16 + kTextRoom) * s);
}

}  // namespace

const char* const kChooserShiftHint = "Shift held at start: ask again";

std::string chooser_remember_text(bool ticked) {
    // The font has no brackets: the state is said in words.
    return std::string("Remember this choice (R): ") + (ticked ? "yes" : "no");
}

// Two lines below Quit (the remember box and the Shift hint) add 26 units.
ChooserLayout chooser_layout(size_t names) {
    constexpr int kExtraUnits = 26;
    if (names <= 14) {
        const int n = static_cast<int>(names);
        // Each name adds 16 units, or 48 pixels at scale 3. Two names give 210 + 96 + 78 = 384
        // pixels, which is 128 units.
        return ChooserLayout{3, 768, 210 + 48 * n + 3 * kExtraUnits, n};
    }
    // From 15 names on the scale drops to 2 and the height stays at 672 pixels, 336 units. Names
    // past the fifteenth are not shown and cannot be chosen.
    return ChooserLayout{2, 512, 620 + 2 * kExtraUnits, 15};
}

int chooser_row_at(const ChooserLayout& layout, int unit_y) {
    // Needed because integer division rounds toward zero: a point at 30 would give -10 / 16 = 0
    // and hit the first row from the title area.
    if (unit_y < kRowTop) return -1;
    const int row = (unit_y - kRowTop) / kRowPitch;
    // With two names, rows 0 and 1 are names, 2 is Quit and 3 the remember box. A point at 90
    // gives (90 - 40) / 16 = 3, the box; anything from 104 down gives -1.
    return row <= layout.shown + 1 ? row : -1;
}

// Tries the full name at size 8, then at size 7, and only then drops characters from the end.
// Shortening stops at four characters even if the text is still too wide.
ChooserText chooser_fit(const std::string& name) {
    if (text_width(name.c_str(), 8) <= kTextRoom) return {8, name};
    std::string text = name;
    while (text.size() > 4 && text_width(text.c_str(), 7) > kTextRoom) text.pop_back();
    return {7, text};
}

// Runs its own event loop until the player decides. The canvas draws into the pixels vector, which
// must keep its size while the window is open. The remember flag may be set even when -1 is
// returned, so the caller has to look at the index first.
int choose_version(const std::vector<std::string>& names, bool* remember) {
    *remember = false;
    const ChooserLayout layout = chooser_layout(names.size());
    // Rows keep the order of names, so a chosen row number is directly the index into names. Quit
    // follows at index shown.
    std::vector<std::string> rows(names.begin(), names.begin() + layout.shown);
    rows.push_back("Quit");
    const int quit = layout.shown;

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "version chooser: %s\n", SDL_GetError());
        return -1;
    }
    SDL_Window* window = SDL_CreateWindow(kLauncherTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          layout.width, layout.height, SDL_WINDOW_HIDDEN);
    if (!window) {
        std::fprintf(stderr, "version chooser: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    std::vector<u32> pixels(static_cast<size_t>(layout.width) * layout.height);
    Canvas canvas{pixels.data(), layout.width, layout.height};
    int selected = 0;
    // Two negative values are in use: -2 keeps the loop going and -1 is a decision to leave. Quit
    // is recorded as its row number and turned into -1 only at the return.
    int chosen = -2;  // still choosing
    while (chosen == -2) {
        SDL_Event e;
        while (chosen == -2 && SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_QUIT:
                    chosen = -1;
                    break;
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_CLOSE) chosen = -1;
                    break;
                case SDL_KEYDOWN:
                    switch (e.key.keysym.sym) {
                        // Adding quit is one step back modulo quit + 1, without going negative:
                        // with two names (quit = 2), up from row 0 gives 2, the Quit row, and up
                        // from 2 gives 4 % 3 = 1.
                        case SDLK_UP: selected = (selected + quit) % (quit + 1); break;
                        case SDLK_DOWN: selected = (selected + 1) % (quit + 1); break;
                        case SDLK_RETURN:
                        case SDLK_KP_ENTER:
                        case SDLK_SPACE: chosen = selected; break;
                        case SDLK_ESCAPE: chosen = -1; break;
                        case SDLK_r: *remember = !*remember; break;
                        default: break;
                    }
                    break;
                case SDL_MOUSEMOTION: {
                    // Mouse positions are in window pixels and are divided by the scale to get
                    // grid units. Hovering over the remember box leaves the selection alone, as
                    // selected must stay a name or Quit.
                    const int row = chooser_row_at(layout, e.motion.y / layout.scale);
                    if (row >= 0 && row <= quit) selected = row;
                    break;
                }
                case SDL_MOUSEBUTTONDOWN:
                    if (e.button.button == SDL_BUTTON_LEFT) {
                        const int row = chooser_row_at(layout, e.button.y / layout.scale);
                        // The one row past Quit is the remember box, so a click there toggles it
                        // and the chooser stays open.
                        if (row > quit) {
                            *remember = !*remember;
                        } else if (row >= 0) {
                            chosen = selected = row;
                        }
                    }
                    break;
                default:
                    break;
            }
        }
        if (chosen != -2) break;
        draw_chooser(canvas, layout, rows, selected, *remember);
        // Asked for anew on each pass, because SDL may invalidate a window's surface, for example
        // when the window changes size. If it is missing, this picture is skipped and the loop
        // still answers events.
        SDL_Surface* target = SDL_GetWindowSurface(window);
        // The surface borrows the canvas pixels rather than copying them, so freeing it below
        // leaves the vector intact. The blit converts from ARGB to whatever format the window
        // uses.
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), layout.width, layout.height, 32,
                                                                 layout.width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (target && source) {
            SDL_UpperBlit(source, nullptr, target, nullptr);
            SDL_UpdateWindowSurface(window);
        }
        if (source) SDL_FreeSurface(source);
        // Shown once it has a picture: the first surface may replace the
        // window (an accelerated one), which should not flash on screen.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) SDL_ShowWindow(window);
        // Limits the loop to about 60 passes a second, so an idle chooser does not keep a
        // processor core busy.
        SDL_Delay(16);
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return chosen == quit ? -1 : chosen;
}

// ---------------------------------------------------------------------------
// The start-up sequence.

namespace {

void system_message_box(bool warning, const char* title, const char* text) {
    // Also on standard error, so that a run without boxes still says why it ended.
    std::fprintf(stderr, "%s\n", text);
    if (message_boxes_suppressed()) return;
    SDL_ShowSimpleMessageBox(warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION, title, text, nullptr);
}

}  // namespace

LauncherServices launcher_system_services() {
    LauncherServices s;
    s.program_dir = player_folder(PlayerFolder::Data);
    s.config_dir = player_folder(PlayerFolder::Config);
    s.shift_held = [] { return launcher_platform::shift_held(); };
    s.choose = [](const std::vector<std::string>& names, bool* remember) { return choose_version(names, remember); };
    s.file_dialog = [](std::string* path) {
        switch (launcher_platform::open_file_dialog(kDialogTitle, kDialogFilter, "*.nes", path)) {
            case launcher_platform::DialogRun::Chosen: return FileDialogResult::Chosen;
            case launcher_platform::DialogRun::Cancelled: return FileDialogResult::Cancelled;
            case launcher_platform::DialogRun::Unavailable: break;
        }
        // Reached through the Unavailable case and also by a value outside the enum, so an
        // unexpected answer counts as no dialog rather than as a cancel.
        return FileDialogResult::Unavailable;
    };
    s.message_box = system_message_box;
    return s;
}

// On a normal start it ends in one of two ways: exit set and the rest empty, or path, release and
// save name all filled. The shift_held, choose and file_dialog services may be left empty, but
// message_box is called unchecked and must be set.
LauncherOutcome launcher_run(int argc, char** argv, const LauncherServices& services) {
    LauncherOutcome out;
    // An image on the command line: program entry takes it from there; the
    // launcher only makes an accepted modified copy known.
    if (argc >= 2) {
        // The last argument is taken as the image. image_path stays empty even on success, and an
        // image that is not identified does not set exit.
        g_current_release = identify_image(argv[argc - 1]);
        // The release's save name whatever the way in (command line, an
        // image dropped on the program, the folder, RomPath).
        if (g_current_release) {
            out.release = g_current_release;
            out.save_base = release_save_base(*g_current_release);
        }
        return out;
    }

    struct Candidate {
        std::string path;
        const LauncherRelease* release;
    };
    std::vector<Candidate> candidates;
    std::vector<std::string> names;
    platform::list_directory(services.program_dir.empty() ? "./" : services.program_dir, &names);
    for (const std::string& name : names) {
        if (candidates.size() >= kMaxCandidates) break;
        if (!has_nes_extension(name)) continue;
        const std::string path = join_dir(services.program_dir, name);
        if (path.size() > kLauncherPathMax) continue;
        const LauncherRelease* release = identify_image(path);
        if (!release) continue;
        bool known = false;
        // Two files holding the same release share one pointer, so the one listed first is kept
        // and the player is not offered the same version twice. The limit on candidates therefore
        // counts distinct releases.
        for (const Candidate& c : candidates) known = known || c.release == release;
        if (!known) candidates.push_back({path, release});
    }

    const std::string& config_dir = services.config_dir.empty() ? services.program_dir : services.config_dir;
    const Candidate* pick = nullptr;
    // Declared out here because pick may point to it until the outcome is filled in; inside the
    // branch it would be gone by then.
    Candidate picked;
    if (candidates.size() == 1) {
        pick = &candidates[0];
    } else if (candidates.size() > 1) {
        std::string stored = read_config_value(config_dir, "Rom", 32);
        // An empty stored value matches no id that has text in it, so holding Shift leads to the
        // chooser without touching config.ini.
        if (services.shift_held && services.shift_held()) stored.clear();
        for (const Candidate& c : candidates)
            if (stored.compare(0, c.release->id.size(), c.release->id) == 0) pick = &c;
        if (!pick) {
            std::vector<std::string> display;
            for (const Candidate& c : candidates) display.push_back(c.release->display_name);
            bool remember = false;
            const int index = services.choose ? services.choose(display, &remember) : -1;
            // Covers Quit, a closed window, a missing chooser service and an index out of range
            // alike: the program ends rather than starting a version nobody picked.
            if (index < 0 || index >= static_cast<int>(candidates.size())) {
                out.exit = true;
                return out;
            }
            pick = &candidates[static_cast<size_t>(index)];
            if (remember && !store_rom_choice(services.program_dir, pick->release->id))
                std::fprintf(stderr, "cannot store Rom in %s\n", join_dir(services.program_dir, "config.ini").c_str());
        }
    } else {
        // The extra 1 offsets the reader's cut to size - 1, so a path of the full 4095 characters
        // comes back whole. A stored path whose file is gone or no longer identified falls through
        // to the dialog.
        const std::string stored = read_config_value(config_dir, "RomPath", kLauncherPathMax + 1);
        const LauncherRelease* release = stored.empty() ? nullptr : identify_image(stored);
        if (release) {
            picked = {stored, release};
        } else {
            // Repeats until a file is identified or the dialog gives no pick, so one wrong choice
            // costs the player only a message.
            for (;;) {
                std::string path;
                const FileDialogResult answer =
                    services.file_dialog ? services.file_dialog(&path) : FileDialogResult::Unavailable;
                if (answer != FileDialogResult::Chosen) {
                    // A dialog that never showed is no cancel: say how else
                    // the image gets in.
                    const bool shown = answer == FileDialogResult::Cancelled;
                    services.message_box(!shown, kLauncherTitle, shown ? kNoRomText : kNoDialogText);
                    out.exit = true;
                    return out;
                }
                // An overlong path is treated like an unknown file, because reading it back from
                // config.ini at the next start would cut it short.
                release = path.size() <= kLauncherPathMax ? identify_image(path) : nullptr;
                if (release) {
                    // Stored only after the file was identified. A failure to write is reported on
                    // standard error but does not stop the game; the player is then asked again
                    // next time.
                    if (!store_rom_path(config_dir, path))
                        std::fprintf(stderr, "cannot store RomPath in %s\n",
                                     join_dir(config_dir, "config.ini").c_str());
                    picked = {path, release};
                    break;
                }
                services.message_box(true, kLauncherTitle, kUnknownRomText);
            }
        }
        pick = &picked;
    }

    // The path and save name are copied, so the outcome outlives the local candidates. The release
    // remains a pointer into the static lists.
    out.image_path = pick->path;
    out.release = pick->release;
    out.save_base = release_save_base(*pick->release);
    g_current_release = pick->release;
    return out;
}
