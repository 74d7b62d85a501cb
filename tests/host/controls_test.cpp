// The one table of keys and controller inputs: the parts that must agree with
// each other across its routes (the note written into config.ini and the
// plugin's keys, the menu's buttons and the shortcut chords, the plugin's
// keys among themselves).
#include <gtest/gtest.h>

#include <SDL.h>

#include <set>
#include <string>

#include "host/controls.h"

namespace {

// config.ini tells the player the plugin's fixed keys in words; a key
// changed in the table and not in the note would tell them a wrong key.
TEST(Controls, NoteInConfigNamesThePluginsKeys) {
    const std::string note = kFixedControlsNote;
    std::string verbs;
    for (const VerbKey& v : kVerbKeys) verbs += std::string(verbs.empty() ? "" : " ") + SDL_GetScancodeName(v.key);
    EXPECT_NE(note.find("#   " + verbs + ": choose a verb"), std::string::npos) << verbs;
    const std::string start = std::string(SDL_GetScancodeName(kPluginKeys.start)) + ", " +
                              SDL_GetScancodeName(kPluginKeys.start_alt) + ", middle button";
    EXPECT_NE(note.find(start), std::string::npos) << start;
    const std::string select = std::string(SDL_GetScancodeName(kPluginKeys.select)) + " or pad X: Select";
    EXPECT_NE(note.find(select), std::string::npos) << select;
    const std::string listen = std::string(SDL_GetScancodeName(kPluginKeys.listen)) + " held: listen";
    EXPECT_NE(note.find(listen), std::string::npos) << listen;
    EXPECT_EQ(kPluginButtons.select, SDL_CONTROLLER_BUTTON_X);
    EXPECT_EQ(kPluginButtons.start, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_NE(note.find("pad left shoulder: Start"), std::string::npos);
    // Every line a comment, ending in a line feed: the writer puts it as it is.
    for (size_t at = 0; at < note.size(); at = note.find('\n', at) + 1) EXPECT_EQ(note[at], '#') << at;
    EXPECT_EQ(note.back(), '\n');
}

// One key, one meaning in the plugin: a verb key that is also an arrow,
// Start, Select, Escape or the listen key would act twice.
TEST(Controls, PluginKeysAreDistinct) {
    const PluginKeys& k = kPluginKeys;
    std::set<SDL_Scancode> keys = {k.up,           k.down,   k.left,   k.right, k.start,
                                   k.start_alt,    k.start_keypad, k.select, k.escape, k.listen};
    ASSERT_EQ(keys.size(), 10u);
    std::set<u8> verbs;
    for (const VerbKey& v : kVerbKeys) {
        EXPECT_TRUE(keys.insert(v.key).second) << SDL_GetScancodeName(v.key);
        EXPECT_TRUE(verbs.insert(v.verb).second) << int{v.verb};
    }
    const PluginButtons& b = kPluginButtons;
    const std::set<SDL_GameControllerButton> buttons = {b.act, b.verb, b.select, b.start,
                                                        b.up,  b.down, b.left,   b.right};
    EXPECT_EQ(buttons.size(), 8u);
}

// In the menu a controller button stands for a key. Every such key must do
// something there, and the buttons that complete the shortcut chords with
// Back (the stick presses) must do nothing, or holding the state menu's
// chord would also move in the menu it opens.
TEST(Controls, MenuButtonsAndTheShortcutChords) {
    for (const MenuButton& m : kMenuButtons) {
        SCOPED_TRACE(SDL_GameControllerGetStringForButton(m.button));
        EXPECT_NE(menu_move_of_key(m.key), MenuMove::None);
        EXPECT_EQ(menu_key_of_button(m.button), m.key);
    }
    for (const BoundControl& s : kShortcutControls) {
        if (s.pad <= kPadChordBase) continue;
        const u32 mask = static_cast<u32>(s.pad - kPadChordBase);
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(mask & (1u << SDL_CONTROLLER_BUTTON_BACK));
        for (int button = 0; button < kPadButtons; ++button) {
            if (!(mask & (1u << button)) || button == SDL_CONTROLLER_BUTTON_BACK) continue;
            EXPECT_EQ(menu_key_of_button(button), 0)
                << SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
        }
    }
    EXPECT_EQ(menu_key_of_button(SDL_CONTROLLER_BUTTON_BACK), SDLK_ESCAPE);
    EXPECT_EQ(menu_key_of_button(-1), 0);
    EXPECT_EQ(menu_move_of_key(kFilterKey), MenuMove::None);
}

}  // namespace
