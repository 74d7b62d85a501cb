// The in-game menu's page model: the pause screen's pages and their rows,
// the menu record the other menu units work on, and the pure rules behind
// the rows (row lists and texts, option stepping, which slot a row stands
// for). Opening takes an in-memory save state that Resume returns to and
// Save State stores, so no game time passes from the player's point of view
// while the machine keeps running underneath. Pages 5 and 6 list the
// achievements (texts from shell/menu/achievement_list.h), switch their
// tracking and reset them.
//
// The menu's units, each on the ones below it: menu_input (keys, buttons,
// pointer) -> menu_actions (what a row does, opening and closing) ->
// menu_picture (the picture and its cache) -> menu_draw (one panel) ->
// menu_layout (where things are on the 256 x 240 grid) -> menu_page (this).
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "session/slots.h"

enum MenuPage : int {
    kPageMain = 0,
    kPageSave = 1,
    kPageLoad = 2,
    kPageOptions = 3,
    kPageExit = 4,
    kPageAchievements = 5,
    kPageResetAchievements = 6,
};

// Rows of the Options page, in order.
enum OptionRow : int {
    kOptMusic = 0,
    kOptSfx,
    kOptFullscreen,
    kOptFilter,
    kOptScale,
    kOptShape,
    kOptMouseSpeed,
    kOptPadSpeed,
    kOptRunAhead,
    kOptBack,
    kOptCount,
};

struct Menu {
    bool open;
    int page;
    int selected;
    int scroll;              // first visible row
    int hovered;             // -1 none
    int dragging;            // the volume row being dragged, -1 none
    int pending_overwrite;   // slot, -1 none
    u8* snapshot;            // malloc'd by the state writer; lives while open
    size_t snapshot_size;
    std::vector<u32> frozen;  // the machine picture at opening
    int frozen_w, frozen_h;
    std::vector<u32> thumb_source;  // 256 x 240 copy for thumbnails
    int exit_slot;
    bool opened_by_close;
    char status[96];
    u32 status_colour;
    bool open_requested;     // Escape while closed: opens on the next after_frame
    bool request_by_back;    // that request came from a controller's Back
    // Opened by a controller's Back that is still held, nothing done in the
    // menu since: the press may yet turn out to start a chord.
    bool opened_by_held_back;
    bool close_requested;    // a refused close request: opens on page 4
    // Where the grid was last drawn, for the mouse: output pixels per unit,
    // origin, and the output's size in pixels.
    int grid_scale, grid_x, grid_y, out_w, out_h;
    std::vector<u32> composed;  // the picture handed to the host
};

extern Menu g_menu;

// --- Pure parts ---------------------------------------------------------------

int menu_row_count(int page, const SlotTable& table);
// The slot a row of the Save or Load page stands for, 0 for "Back".
int menu_slot_of_row(int page, int row, const SlotTable& table);
// The row text ("Slot %d", "Back", ...).
std::string menu_row_text(int page, int row, const SlotTable& table, int exit_slot);

// Activating Music or Sound FX: +5, from 100 wrapping to 0.
int volume_activate(int value);
// Left or Right: one percent, clamped 0..100.
int volume_step(int value, int step);
// Mouse and Controller Speed through 50, 75, 100, 125, 150, 200, 300.
int speed_step(int value, int step);
// Scale: Auto (0) and 2 .. min(6, fits); above what fits steps to Auto going
// forward and to the largest going backward.
int scale_step(int scale, int fits, int step);
std::string scale_text(int scale, int filter, int fits);
// The whole factor that fits an output of out_w x out_h with the shape's
// pixels (TV pixels are 8/7 wide), at least 1: what Auto uses with Sharp.
int scale_fits(int out_w, int out_h, int shape);
// The Scale row's value for that output under the current options.
std::string scale_row_text(int out_w, int out_h);
// The row the Save page preselects: the first slot without a file.
int save_page_first_row(const SlotTable& table);
// The row the Load page preselects: the most recently written slot.
int load_page_first_row(const SlotTable& table);
// The status line of a refused load.
std::string load_refused_text(int slot);
// The value shown for an Options row.
std::string option_value_text(int row);

// "Slot 3"; the label of an Options row ("Music", ...).
std::string menu_slot_name(int slot);
const char* menu_option_label(int row);

// The renderer's output size (the grid's, 256 x 240, when there is no window).
void menu_output_size(int* w, int* h);
