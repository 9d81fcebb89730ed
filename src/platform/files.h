// The file layer: the JPEG file read in whole blocks, output streams, text files with CR LF.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// File names are byte strings as the system gives them; on Windows, which gives them as UTF-16,
// they are held as UTF-8 and every call below opens them by the wide functions, so that any
// name the system allows opens, and paths past 260 characters too.

// Turns the program's arguments into the strings the program holds its names in.
std::vector<std::string> program_arguments(int argc, char** argv);
#if defined(_WIN32)
std::vector<std::string> program_arguments(int argc, wchar_t** argv);
#endif

// A name as the report shows it: on Windows in code page 932, the report's own, with '?' for a
// character it has no code for; elsewhere the bytes as given.
std::string name_for_console(const std::string& name);

// Opens the JPEG file read-only; -1 when it cannot be opened or is a directory.
int open_input_file(const std::string& name);
// Reads until the block is full or the file ends, retrying interrupted reads.
// Returns the bytes read (0 at the end of the file) or -1 on a read error.
long read_block(int fd, unsigned char* block, std::size_t size);
void close_input_file(int fd);
// The size of the open file in bytes; -1 where it is no regular file (a pipe, a device).
long long input_file_size(int fd);

// True when the name is an existing file that is the same file as the open descriptor.
bool is_same_file(const std::string& name, int fd);

// Creates a binary output stream with a large buffer (mode "wb": created, or emptied if it
// exists); nullptr on failure.
std::FILE* create_binary_file(const std::string& name);
// Flushes and closes a stream create_binary_file made; false if a write or the close failed.
bool close_binary_file(std::FILE* f);
// Writes bytes past the stream's buffer, straight to its file, after what the stream holds;
// retries interrupted and partial writes. False on a write error.
bool write_through(std::FILE* f, const void* data, std::size_t size);

// A text file whose line ends are written as CR LF on every platform (mode "w").
class TextFile {
public:
    bool create(const std::string& name);
    void write(const std::string& text);  // each '\n' becomes 0x0D 0x0A
    bool close();                         // false if any write or the close failed
    ~TextFile();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};
