#include "base/file_io.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "base/platform.h"

namespace {

// Bytes a replacement collects before it writes them out: traces add one
// short line per instruction.
constexpr size_t kPendingFlush = 1u << 16;
// How much a read grows its buffer when the file turns out longer than the
// size the system gave when it was opened.
constexpr size_t kReadGrowth = 1u << 16;

bool fail(FileError* error, FileStep step, int code, std::string text = {}) {
    if (error) {
        error->step = step;
        error->code = code;
        error->size = 0;
        error->text = text.empty() && code != 0 ? std::strerror(code) : std::move(text);
    }
    return false;
}

bool too_large(FileError* error, u64 size, size_t limit) {
    fail(error, FileStep::TooLarge, 0, "larger than " + std::to_string(limit) + " bytes");
    if (error) error->size = size;
    return false;
}

bool resize_buffer(std::vector<u8>* bytes, size_t size) {
    try {
        bytes->resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Writes what the replacement has collected; the first failure is kept.
void flush_pending(FileReplacement* r) {
    if (r->pending.empty() || r->error.step != FileStep::None) return;
    if (!platform::write_all(r->fd, r->pending.data(), r->pending.size())) fail(&r->error, FileStep::Write, errno);
    r->pending.clear();
}


// Reads from an open file into *out (already sized to what the file held at
// opening) until the end of the file or until `limit` bytes are in. At the
// limit, a whole-file read looks one byte further: a file that has grown past
// the limit is refused; a head read stops there content. The file may change
// after opening, so the end is found by reading, not by the size taken then.
bool read_open_file(int fd, size_t limit, bool whole, std::vector<u8>* out, FileError* error) {
    size_t got = 0;
    for (;;) {
        if (got == out->size()) {
            if (got >= limit) {
                if (!whole) break;
                u8 probe;
                const long long n = platform::read_some(fd, &probe, 1);
                if (n < 0) return fail(error, FileStep::Read, errno);
                if (n > 0) {
                    too_large(error, static_cast<u64>(got) + 1, limit);
                    return false;
                }
                break;
            }
            const size_t room = limit - got < kReadGrowth ? limit : got + kReadGrowth;
            if (!resize_buffer(out, room)) return fail(error, FileStep::Read, ENOMEM);
        }
        const long long n = platform::read_some(fd, out->data() + got, out->size() - got);
        if (n < 0) return fail(error, FileStep::Read, errno);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out->resize(got);
    return true;
}

// Opens `path` for one of the two reads above; a file that is not regular is
// refused before anything is read.
bool read_regular_file(const std::string& path, size_t limit, bool whole, std::vector<u8>* out, FileError* error,
                       u64* file_size) {
    out->clear();
    if (file_size) *file_size = 0;
    const int fd = platform::open_for_reading(path);
    if (fd < 0) return fail(error, FileStep::Open, errno);
    bool ok = false;
    bool regular = false;
    u64 size = 0;
    if (!platform::describe_open_file(fd, &regular, &size)) {
        fail(error, FileStep::Open, errno);
    } else if (!regular) {
        fail(error, FileStep::NotRegular, 0, "not a regular file");
    } else if (whole && size > limit) {
        too_large(error, size, limit);
    } else if (!resize_buffer(out, size < limit ? static_cast<size_t>(size) : limit)) {
        fail(error, FileStep::Read, ENOMEM);
    } else {
        if (file_size) *file_size = size;
        ok = read_open_file(fd, limit, whole, out, error);
    }
    platform::close_file(fd);
    if (!ok) out->clear();
    return ok;
}

}  // namespace

bool read_whole_file(const std::string& path, size_t size_limit, std::vector<u8>* out, FileError* error) {
    return read_regular_file(path, size_limit, true, out, error, nullptr);
}

bool read_file_head(const std::string& path, size_t limit, std::vector<u8>* out, FileError* error, u64* file_size) {
    return read_regular_file(path, limit, false, out, error, file_size);
}

std::string temporary_name(const std::string& target, unsigned attempt) {
    return target + ".tmp-" + std::to_string(platform::process_id()) + "-" + std::to_string(attempt);
}

bool parse_temporary_name(const std::string& name, std::string* target, unsigned long* pid) {
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string::npos || mark == 0) return false;
    const std::string tail = name.substr(mark + 5);
    const size_t dash = tail.find('-');
    const auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dash == std::string::npos || !digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1))) return false;
    unsigned long value = 0;
    for (size_t i = 0; i < dash; ++i) value = value * 10 + static_cast<unsigned long>(tail[i] - '0');
    *target = name.substr(0, mark);
    *pid = value;
    return true;
}

int remove_stale_temporaries(const std::string& dir, bool (*ours)(const std::string& target)) {
    std::vector<std::string> names;
    if (!platform::list_directory(dir, &names)) return 0;
    int removed = 0;
    for (const std::string& name : names) {
        std::string target;
        unsigned long pid = 0;
        if (!parse_temporary_name(name, &target, &pid) || !ours(target)) continue;
        if (pid == platform::process_id() || platform::process_running(pid)) continue;
        const std::string path = dir + "/" + name;
        platform::PathFacts facts;
        // Replacements create regular files only: a folder, link or pipe
        // under such a name is not one of ours.
        if (!platform::describe_path(path, &facts) || !facts.regular) continue;
        if (platform::remove_file(path)) ++removed;
    }
    return removed;
}

namespace {

// Opens the temporary beside `path` for a replacement. A replacement follows
// links (follow_links): a link the player made (a save kept in a synced
// folder) is written through, its target is what gets replaced, and the link
// stays. A new file never follows one: it is made at the name itself, and
// anything holding the name, a planted link included, makes it fail.
bool begin_at(FileReplacement* r, const std::string& path, FileError* error, bool follow_links) {
    if (r->fd >= 0) replacement_abandon(r);
    r->target = path;
    r->temporary.clear();
    r->pending.clear();
    r->error = {};
    platform::PathFacts target;
    if (follow_links) {
        if (!platform::final_link_target(path, &r->target)) return fail(error, FileStep::Create, errno);
        if (!platform::describe_path(r->target, &target)) return fail(error, FileStep::Create, errno);
        // Renaming over a read-only file would succeed (the directory is what
        // the rename needs): the file's own permission is the player's word.
        // A pipe or a device where a file belongs is the player's, not ours.
        if (target.special) return fail(error, FileStep::NotRegular, 0, "not a regular file");
        if (target.exists && target.regular && !target.writable)
            return fail(error, FileStep::ReadOnly, EACCES, "the file is read-only");
    }
    for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::string name = temporary_name(r->target, attempt);
        const int fd = platform::create_new_file(name);
        if (fd >= 0) {
            if (target.exists && target.regular && !platform::set_file_mode(fd, target.mode)) {
                const int code = errno;
                platform::close_file(fd);
                platform::remove_file(name);
                return fail(error, FileStep::Create, code);
            }
            r->fd = fd;
            r->temporary = std::move(name);
            return true;
        }
        // Another run's leftover (or something planted) holds this name.
        if (errno != EEXIST) return fail(error, FileStep::Create, errno);
    }
    return fail(error, FileStep::Create, EEXIST);
}

}  // namespace

bool replacement_begin(FileReplacement* r, const std::string& path, FileError* error) {
    return begin_at(r, path, error, true);
}

void replacement_write(FileReplacement* r, const u8* bytes, size_t length) {
    if (r->fd < 0 || length == 0 || r->error.step != FileStep::None) return;
    if (r->pending.size() + length < kPendingFlush) {
        r->pending.insert(r->pending.end(), bytes, bytes + length);
        return;
    }
    flush_pending(r);
    if (r->error.step == FileStep::None && !platform::write_all(r->fd, bytes, length))
        fail(&r->error, FileStep::Write, errno);
}

namespace {

bool finish_replacement(FileReplacement* r, FileError* error, bool may_replace) {
    if (r->fd < 0) return fail(error, FileStep::Create, EBADF);
    flush_pending(r);
    FileError& e = r->error;
    if (e.step == FileStep::None && !platform::sync_file_descriptor(r->fd)) fail(&e, FileStep::Write, errno);
    if (!platform::close_file(r->fd) && e.step == FileStep::None) fail(&e, FileStep::Write, errno);
    r->fd = -1;
    if (e.step == FileStep::None) {
        const bool named = may_replace ? platform::rename_replace_durable(r->temporary, r->target)
                                       : platform::rename_no_replace_durable(r->temporary, r->target);
        if (!named) fail(&e, FileStep::Rename, errno);
    }
    if (e.step == FileStep::None) return true;
    platform::remove_file(r->temporary);
    if (error) *error = e;
    return false;
}

}  // namespace

bool replacement_commit(FileReplacement* r, FileError* error) { return finish_replacement(r, error, true); }

bool create_file_durably(const std::string& path, const u8* bytes, size_t length, FileError* error) {
    FileReplacement r;
    if (!begin_at(&r, path, error, false)) return false;
    replacement_write(&r, bytes, length);
    return finish_replacement(&r, error, false);
}

void replacement_abandon(FileReplacement* r) {
    if (r->fd < 0) return;
    platform::close_file(r->fd);
    platform::remove_file(r->temporary);
    r->fd = -1;
    r->pending.clear();
}

bool replace_file_atomically(const std::string& path, const u8* bytes, size_t length, FileError* error) {
    FileReplacement r;
    if (!replacement_begin(&r, path, error)) return false;
    replacement_write(&r, bytes, length);
    return replacement_commit(&r, error);
}
