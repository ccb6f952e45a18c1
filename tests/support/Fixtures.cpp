/*
 * Locates test fixtures, unpacks .xz images, reads files whole, splits table lines, runs shell
 * commands and inspects the process's open descriptors. Shell commands go through RunCommand, and
 * every path placed in them is wrapped by ShellQuote. UnpackXzShared builds on UnpackXz, adding a
 * per-image lock file and an unpack-then-rename step so that concurrent test processes share one
 * copy.
 */
#include "support/Fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>

namespace testsupport {

std::filesystem::path FixturePath(const std::string& relative) {
    return std::filesystem::path(BRELVOX_FIXTURE_DIR) / relative;
}

std::optional<std::filesystem::path> SharedFixturePath(const std::string& name) {
    std::filesystem::path p = std::filesystem::path(BRELVOX_SHARED_FIXTURE_DIR) / name;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return std::nullopt;
    return p;
}

// Wraps s in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
static std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::filesystem::path UnpackXz(const std::filesystem::path& xzFile, const std::filesystem::path& dir) {
    std::string name = xzFile.filename().string();
    // A name that is exactly ".xz" is kept whole, so the output would not be named by an empty
    // string.
    if (name.size() > 3 && name.ends_with(".xz")) name.resize(name.size() - 3);
    std::filesystem::path out = dir / name;
    // xz keeps holes when writing to a file; cp --sparse makes sure of it for the pipe-less path.
    std::string cmd = "xz -dc " + ShellQuote(xzFile.string()) + " | cp --sparse=always /dev/stdin " +
                      ShellQuote(out.string());
    if (RunCommand(cmd) != 0) throw std::runtime_error("cannot unpack " + xzFile.string());
    return out;
}

std::filesystem::path UnpackXzShared(const std::filesystem::path& xzFile) {
    // Below the name of the fixture's folder: two folders hold a disk.img, a gpt.img, an mbr.img.
    const std::filesystem::path dir =
        std::filesystem::path(BRELVOX_BINARY_DIR) / "unpacked-fixtures" / xzFile.parent_path().filename();
    std::filesystem::create_directories(dir);
    std::string name = xzFile.filename().string();
    if (name.size() > 3 && name.ends_with(".xz")) name.resize(name.size() - 3);
    const std::filesystem::path out = dir / name;
    // One lock file per image; the exclusive flock makes other processes wait until this one has
    // checked and, if needed, unpacked the image.
    const int lock = ::open((out.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        throw std::runtime_error("cannot lock " + out.string());
    }
    std::error_code error;
    // Up to date when the unpacked copy exists and is at least as new as the .xz file.
    const bool fresh = std::filesystem::exists(out, error) &&
                       std::filesystem::last_write_time(out, error) >= std::filesystem::last_write_time(xzFile, error);
    if (!fresh) {
        // Unpacked beside it and renamed: a reader never sees half a file.
        const std::filesystem::path part = dir / (name + ".part");
        std::filesystem::create_directories(part);
        try {
            // The rename into place follows a full unpack, so a process taking the lock next sees
            // either the old file or the complete new one.
            std::filesystem::rename(UnpackXz(xzFile, part), out);
        } catch (...) {
            std::filesystem::remove_all(part, error);
            ::close(lock);
            throw;
        }
        std::filesystem::remove_all(part, error);
    }
    ::close(lock);
    return out;
}

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path.string());
    std::vector<unsigned char> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.resize(static_cast<size_t>(st.st_size));
    // Count of bytes filled so far; once it reaches the buffer's size, reading switches to 64 KiB
    // chunks appended to the end.
    size_t have = 0;
    for (;;) {
        // Past the size fstat gave (a file that grew, a /proc file of size 0): on in chunks to its end.
        if (have == bytes.size()) {
            unsigned char more[65536];
            const ssize_t n = ::read(fd, more, sizeof more);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                throw std::runtime_error("cannot read " + path.string());
            }
            if (n == 0) break;
            bytes.insert(bytes.end(), more, more + n);
            have = bytes.size();
            continue;
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read " + path.string());
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    // Trims the buffer when the file gave fewer bytes than fstat reported.
    bytes.resize(have);
    return bytes;
}

std::vector<std::string> SplitFields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Every separator ends a field, so "a\t\tb" gives three fields and an empty line gives one
    // empty field.
    for (size_t at = line.find(separator); at != std::string::npos; at = line.find(separator, start)) {
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        if (output) output->append(chunk.data(), n);
    }
    int status = pclose(pipe);
    if (status == -1) return -1;
    // Returns -1 when popen or pclose fails and 128 when the command did not exit normally; only
    // standard output is captured.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool IsRoot() { return geteuid() == 0; }

int DescriptorsOpenOn(const std::filesystem::path& path) {
    int found = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code unreadable;
        // Compares the link target with path as given, so only a path in the form the kernel
        // reports, which is absolute, can match.
        if (std::filesystem::read_symlink(it->path(), unreadable) == path) ++found;
    }
    return found;
}

}  // namespace testsupport
