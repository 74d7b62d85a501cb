// The durable file service: every reader and writer of the program's own
// files (battery saves, save states, config.ini, the mod state, screenshots,
// the headless runner's outputs and traces, game.toml at build time) goes
// through these few functions, so that each rule below holds everywhere.
//
// Reading opens only regular files and never waits on a pipe or a device,
// and refuses a file above the caller's limit before reading any of it.
//
// Replacing writes a new temporary file beside the target, named
// "<target>.tmp-<pid>-<n>" and created exclusively (a name that exists, a
// planted link included, is skipped for the next n and never followed),
// forces it to the disk, renames it over the target and then forces the
// directory entry too. After a crash either the old or the new file is
// whole; a failure removes the temporary and leaves the old target as it was.
// A target the player made read-only is refused before anything is written,
// and a replaced file keeps the permission bits it had. A target that is a
// symbolic link stays one: the file it ends at is replaced, by a temporary
// in that file's own folder (a rename never crosses folders or disks).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/types.h"

// The step at which a file operation failed.
enum class FileStep : u8 {
    None,
    Open,        // the file could not be opened
    NotRegular,  // a directory, pipe or device where a file belongs
    TooLarge,    // above the caller's limit; nothing was read
    Read,
    ReadOnly,    // the target exists and may not be written: it is kept
    Create,      // no temporary could be created beside the target
    Write,       // writing, flushing or closing the temporary failed
    Rename,      // the temporary could not replace the target
};

struct FileError {
    FileStep step = FileStep::None;
    int code = 0;      // errno of the failing call; 0 for NotRegular and TooLarge
    u64 size = 0;      // TooLarge: the file's size
    std::string text;  // the system's text for code, or what was wrong
};

// The whole regular file at path into *out, refused when it holds more than
// size_limit bytes.
bool read_whole_file(const std::string& path, size_t size_limit, std::vector<u8>* out,
                     FileError* error = nullptr);

// The first bytes of the regular file at path, at most `limit` of them: for
// formats whose readers use only a known head of a longer file (the record
// file, thumbnails, image headers). *file_size (when not null) receives the
// file's size as the system gives it, so a caller can tell a head from the
// whole file.
bool read_file_head(const std::string& path, size_t limit, std::vector<u8>* out, FileError* error = nullptr,
                    u64* file_size = nullptr);

// How many temporary names a replacement tries before it gives up.
constexpr unsigned kTemporaryNameAttempts = 100;

// "<target>.tmp-<pid>-<attempt>": the temporary name of the given attempt.
std::string temporary_name(const std::string& target, unsigned attempt);

// The target name and owner of a temporary name ("<target>.tmp-<pid>-<n>");
// false for any other name.
bool parse_temporary_name(const std::string& name, std::string* target, unsigned long* pid);

// Removes the temporaries in dir that a replacement of a file named as
// `ours` accepts left behind when its process ended before it could finish
// (a crash, a power cut): their process no longer runs. A running process's
// temporaries, other programs' files and folders are left alone. Returns how
// many were removed.
int remove_stale_temporaries(const std::string& dir, bool (*ours)(const std::string& target));

// Replaces the file at path with the bytes, as described above.
bool replace_file_atomically(const std::string& path, const u8* bytes, size_t length,
                             FileError* error = nullptr);

// Writes a new file at path as a replacement does (temporary, forced to the
// disk, then named), except that the last step never replaces anything: when
// any entry holds the name, a planted link included, it fails at
// FileStep::Rename with code EEXIST and the entry is left as it was.
bool create_file_durably(const std::string& path, const u8* bytes, size_t length, FileError* error = nullptr);

// The same replacement for output written piece by piece (traces): begin
// creates the temporary, write adds bytes through a buffer (a failure is
// kept for commit), commit finishes as replace_file_atomically does and
// abandon removes the temporary, leaving the target untouched.
struct FileReplacement {
    int fd = -1;
    std::string target;
    std::string temporary;
    std::vector<u8> pending;
    FileError error;  // the first failure while writing
};

bool replacement_begin(FileReplacement* r, const std::string& path, FileError* error = nullptr);
void replacement_write(FileReplacement* r, const u8* bytes, size_t length);
bool replacement_commit(FileReplacement* r, FileError* error = nullptr);
void replacement_abandon(FileReplacement* r);
