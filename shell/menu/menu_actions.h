// The in-game menu's actions: opening (the snapshot and the frozen
// picture) and closing, what activating, Back and Left/Right do on each page
// (slots saved and loaded, options applied and stored at once, achievements
// tracked and reset, the exit with or without a save), and the requests the
// shell passes on (Escape, a controller's Back, the state_menu shortcut, a
// refused close).
#pragma once

// Takes the snapshot and freezes the picture; false (menu stays closed) when
// the snapshot cannot be taken. The Save State page opens with the first
// empty slot selected, any other page with its first row.
bool menu_open(int page);
void menu_close();
// The state_menu shortcut: the Save State page, the menu opened for it when
// closed (unless the game forbids opening now); nothing while the splash shows.
void menu_state_shortcut();
// Forgets an Escape or controller request to open the menu not yet acted on.
void menu_drop_open_request();
// A chord that starts with a controller's Back is held: a request that Back
// made is forgotten, and a menu it opened closes again while Back is still
// down and nothing was done in the menu. True when the menu closed.
bool menu_yield_to_back_chord();
// Back to the opening moment: the snapshot and the after-load steps.
bool menu_restore_snapshot();
void menu_activate();
void menu_back();
void menu_change(int step);
// A volume row (Music or Sound FX) dragged to value: applied and stored.
void menu_set_volume(int row, int value);

// The shell's per-frame part: a request to open (Escape, Back) or a refused
// close is acted on.
void menu_after_frame();
// The close request: true when the program may quit now; else the menu
// opens on page 4 at the next after_frame.
bool menu_confirm_quit();
