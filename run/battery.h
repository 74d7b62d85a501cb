// Battery saves: where the save file of the cartridge's battery memory lives,
// loading it before power-on and storing it at the end through the durable
// file service (base/file_io.h), so that a failed store keeps the old file.
#pragma once

#include <cstddef>
#include <string>


constexpr size_t kSavePathMax = 1024;

// "<program dir>/saves/<base name>.<extension>", creating saves/ when missing.
bool save_path_for(const char* image_path, const char* extension, std::string* out);

// Both paths made absolute and compared ignoring letter case; a path that
// cannot be made absolute counts as the same file.
bool same_file(const char* a, const char* b);

// A missing file is success (the memory keeps its power-on contents).
bool battery_load(const char* path, int unit);
bool battery_store(const char* path, int unit);

// A name that replaces the image's base name for saves ("DuskAbbey_<version>"
// for the known versions); empty for none.
void set_save_name_override(const std::string& name);

// One save per release whatever the way in: with a save name override set,
// a save kept under the image's own name (what a start from the command line
// used to write) is renamed to the override's name once, when no save holds
// that name yet; it is never replaced and never dropped. Returns the path
// the run uses: save_path, or the old save itself when it could not be
// renamed. Both present: both stay, save_path is used, and a line on
// standard error names the other one.
std::string take_over_save(const char* image_path, const char* extension, const std::string& save_path);
