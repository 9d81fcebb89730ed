/*
 * Wraps the system's file calls so that the functions after the first anonymous namespace run
 * unchanged on Windows and POSIX, which differ only in the small helpers at the top. Input goes
 * through plain descriptors: open, refuse directories, read whole blocks. Binary output goes
 * through a stdio stream, or past its buffer with write_through, which may leave a tail of less
 * than a page in a WholePageWrites. That tail and the stream's buffer share one file, so each path
 * empties one before the other is used. Errors come back as -1, false or nullptr, with errno
 * cleared before an open so that its cause can be asked.
 */
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <cwchar>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

#include "platform/write_loops.h"

namespace {

#if defined(_WIN32)
// The first call only measures, the second fills. An empty string returns early because the system
// call treats a length of zero as an error.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w, unsigned code_page, bool lossy) {
    const int length = static_cast<int>(std::wcslen(w));
    if (length == 0) return {};
    // Lossy: '?' for a character without a code, never a look-alike ("best fit": é as e).
    const char* fallback = lossy ? "?" : nullptr;
    // For CP_UTF8 the system accepts neither this flag nor a replacement character, so a UTF-8
    // conversion must pass lossy as false.
    const DWORD flags = lossy ? WC_NO_BEST_FIT_CHARS : 0;
    const int n = WideCharToMultiByte(code_page, flags, w, length, nullptr, 0, fallback, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(code_page, flags, w, length, s.data(), n, fallback, nullptr);
    return s;
}

// Binary mode: the system's text mode would turn the JPEG data's CR LF pairs into LF and stop
// at its first 0x1A byte.
int open_read_only(const std::string& name) { return ::_wopen(wide(name).c_str(), _O_RDONLY | _O_BINARY); }
std::FILE* open_for_writing(const std::string& name) { return ::_wfopen(wide(name).c_str(), L"wb"); }
// A failed query counts as a directory, so open_input_file refuses a descriptor it can learn
// nothing about.
bool is_directory(int fd) {
    struct _stat64 st {};
    return ::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFDIR) != 0;
}
// The C library takes a count of at most INT_MAX here; a larger request comes back short and
// read_block asks for the rest.
long read_some(int fd, unsigned char* p, std::size_t n) {
    return ::_read(fd, p, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}
long write_some(int fd, const unsigned char* p, std::size_t n) {
    return ::_write(fd, p, static_cast<unsigned>(n < INT_MAX ? n : INT_MAX));
}
void close_handle(int fd) { ::_close(fd); }

// A file's identity on this system: the volume's serial number and the file's index on it
// (stat's inode number is always 0 here).
struct FileIdentity {
    DWORD volume, high, low;
    bool operator==(const FileIdentity&) const = default;
};
// Accepts INVALID_HANDLE_VALUE, so callers can pass the result of an open unchecked.
bool identity_of(HANDLE h, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}
bool identity_of_name(const std::string& name, FileIdentity& id) {
    // Opened for no access and shared every way, so that a file in use still answers.
    HANDLE h = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identity_of(h, id);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return known;
}
#else
int open_read_only(const std::string& name) { return ::open(name.c_str(), O_RDONLY); }
std::FILE* open_for_writing(const std::string& name) { return std::fopen(name.c_str(), "wb"); }
bool is_directory(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode);
}
long read_some(int fd, unsigned char* p, std::size_t n) { return static_cast<long>(::read(fd, p, n)); }
long write_some(int fd, const unsigned char* p, std::size_t n) { return static_cast<long>(::write(fd, p, n)); }
void close_handle(int fd) { ::close(fd); }
#endif

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
// No gathered write on these descriptors: nothing is held.
long long position_of(int) { return -1; }
// Not reached from write_through, as a position of -1 sends it to write_all first.
bool write_both(int, const unsigned char*, std::size_t, const unsigned char*, std::size_t) { return false; }
#else
// lseek fails with -1 on a pipe, which is just the value that turns holding off.
long long position_of(int fd) { return static_cast<long long>(::lseek(fd, 0, SEEK_CUR)); }
// a then b in one gathered write, retrying interrupted and partial ones.
bool write_both(int fd, const unsigned char* a, std::size_t an, const unsigned char* b, std::size_t bn) {
    // An empty first part is left out: with pn 0, v[0] describes q and the count is 1, so writev
    // gets a single piece.
    const auto write_two = [fd](const unsigned char* p, std::size_t pn, const unsigned char* q, std::size_t qn) {
        iovec v[2] = {{const_cast<unsigned char*>(pn > 0 ? p : q), pn > 0 ? pn : qn}, {const_cast<unsigned char*>(q), qn}};
        return static_cast<long>(::writev(fd, v, pn > 0 ? 2 : 1));
    };
    return write_both_with(write_two, a, an, b, bn);
}
#endif

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

#if defined(_WIN32)
std::vector<std::string> program_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int k = 1; k < argc; ++k) arguments.push_back(narrow(argv[k], CP_UTF8, false));
    return arguments;
}

std::string name_for_console(const std::string& name) {
    // A character outside the BMP is one '?', not one for each half of its surrogate pair.
    std::wstring w = wide(name);
    std::wstring single;
    single.reserve(w.size());
    for (std::size_t k = 0; k < w.size(); ++k) {
        // U+1F600 is held as D83D DE00: both halves match, one '?' is stored and the loop skips
        // the second half. A half without its partner is passed on as it is.
        const bool pair = w[k] >= 0xD800 && w[k] <= 0xDBFF && k + 1 < w.size() && w[k + 1] >= 0xDC00 && w[k + 1] <= 0xDFFF;
        single.push_back(pair ? L'?' : w[k]);
        if (pair) ++k;
    }
    return narrow(single.c_str(), 932, true);
}
#else
std::string name_for_console(const std::string& name) { return name; }
#endif

bool open_failed_for_memory() { return errno == ENOMEM; }

int open_input_file(const std::string& name) {
    errno = 0;
    int fd = open_read_only(name);
    if (fd < 0) return -1;
    // On POSIX a read-only open of a directory succeeds, so the check has to follow the open, and
    // the descriptor must be closed again here.
    if (is_directory(fd)) {
        close_handle(fd);
        return -1;
    }
    return fd;
}

// A result shorter than size means the file ended or an error cut the block short. If 300 bytes
// arrive and then a read fails, this call returns 300; the next call, failing with nothing read,
// returns -1.
long read_block(int fd, unsigned char* block, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        long got = read_some(fd, block + total, size - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Hand over what arrived; the next read reports the error.
            return total > 0 ? static_cast<long>(total) : -1;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<long>(total);
}

void close_input_file(int fd) {
    if (fd >= 0) close_handle(fd);
}

long long input_file_size(int fd) {
#if defined(_WIN32)
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<long long>(st.st_size);
}

// Both lookups must succeed before anything is compared, so a name that does not exist yet is
// simply not the same file.
bool is_same_file(const std::string& name, int fd) {
#if defined(_WIN32)
    FileIdentity a{}, b{};
    return identity_of_name(name, a) && identity_of(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), b) && a == b;
#else
    struct stat a {}, b {};
    if (::stat(name.c_str(), &a) != 0 || ::fstat(fd, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

bool is_same_file(const std::string& name, std::FILE* f) {
#if defined(_WIN32)
    return f != nullptr && is_same_file(name, ::_fileno(f));
#else
    return f != nullptr && is_same_file(name, ::fileno(f));
#endif
}

bool is_same_file(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    FileIdentity x{}, y{};
    return identity_of_name(a, x) && identity_of_name(b, y) && x == y;
#else
    struct stat x {}, y {};
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

namespace {

bool write_all(int fd, const unsigned char* p, std::size_t size) {
    return write_all_with([fd](const unsigned char* q, std::size_t n) { return write_some(fd, q, n); }, p, size);
}

}  // namespace

std::FILE* create_binary_file(const std::string& name) {
    errno = 0;
    std::FILE* f = open_for_writing(name);
    // setvbuf must come before any other operation on the stream. With nullptr the library
    // supplies the 32768-byte buffer itself.
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 1 << 15);
    return f;
}

// Held bytes go out before the stream is flushed, since they come earlier in the file. A failed
// step skips the later checks but not fclose: the stream is closed in every case and must not be
// used afterwards.
bool close_binary_file(std::FILE* f, WholePageWrites* pages) {
    const bool ok = (pages == nullptr || pages->release_if_of(f)) && std::fflush(f) == 0 && std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

// Held bytes are written through the stream's descriptor, so the stream must still be open here,
// or release must have been called before it was closed.
WholePageWrites::~WholePageWrites() { (void)release(); }

bool WholePageWrites::release() {
    // The state is cleared before the write, so bytes that failed to go out are not tried again by
    // a later call or the destructor.
    const std::size_t n = count_;
    count_ = 0;
    std::FILE* f = file_;
    file_ = nullptr;  // the next write asks for the position again
    return n == 0 || write_all(fileno(f), bytes_, n);
}

bool write_through(std::FILE* f, WholePageWrites* pages, const void* data, std::size_t size) {
    WholePageWrites* w = pages;
    // What the stream holds goes first; it never holds anything while bytes are held here, as
    // nothing else writes to the stream then.
    if (w != nullptr && w->file_ != f && !w->release()) return false;
    if (std::fflush(f) != 0) return false;
    const int fd = fileno(f);
    const auto* p = static_cast<const unsigned char*>(data);
    if (w == nullptr) return write_all(fd, p, size);
    // The position is asked only after the fflush above, so it already counts what the stream had
    // buffered.
    if (w->file_ == nullptr) {
        w->file_ = f;
        w->position_ = position_of(fd);
    }
    if (w->position_ < 0) return write_all(fd, p, size);
    constexpr auto page = static_cast<long long>(WholePageWrites::page);
    // Rounds the end of all bytes down to a page end. From position 0, a first call of 5000 bytes
    // gives 4096: 4096 are written and 904 held. A second call of 5000 gives 10000 rounded down to
    // 8192, so the 904 go out with 3192 new bytes and 1808 stay.
    const long long end = (w->position_ + static_cast<long long>(w->count_ + size)) / page * page;
    const long long held_end = w->position_ + static_cast<long long>(w->count_);
    // What is held never spans a page end, even when the first position lies inside a page, so the
    // sum stays below 4096 and fits bytes_.
    if (end <= held_end) {  // no page end reached: all of it waits, less than a page
        std::memcpy(w->bytes_ + w->count_, p, size);
        w->count_ += size;
        return true;
    }
    const auto now = static_cast<std::size_t>(end - held_end);
    // After a failure it is unknown how much arrived, so the held bytes are dropped and the next
    // call asks for the position afresh.
    if (!write_both(fd, w->bytes_, w->count_, p, now)) {
        w->count_ = 0;
        w->file_ = nullptr;
        return false;
    }
    w->count_ = size - now;
    std::memcpy(w->bytes_, p + now, w->count_);
    // position_ is where the first held byte belongs, so position_ plus count_ is where the
    // caller's next byte goes.
    w->position_ = end;
    return true;
}

bool TextFile::create(const std::string& name) {
    errno = 0;
    file_ = open_for_writing(name);
    failed_ = false;
    return file_ != nullptr;
}

// Needs a successful create first. The stream is binary, so the CR added here is the only one, on
// Windows too. A failure is only remembered, for close to report.
void TextFile::write(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
}

// Buffered bytes may reach the file only in fclose, so its result counts as well as the earlier
// writes. Without an open file, as on a second call, the answer is false.
bool TextFile::close() {
    if (file_ == nullptr) return false;
    bool ok = !failed_ && std::ferror(file_) == 0;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    return ok;
}

TextFile::~TextFile() {
    if (file_ != nullptr) std::fclose(file_);
}
