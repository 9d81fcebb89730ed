/* The bare cost of the output: BYTES bytes put into OUT from memory by write calls of 192 KB,
   as a converter that did no decoding at all would write them. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    long long left = atoll(argv[1]);
    static char buffer[192 * 1024];
    memset(buffer, 0x80, sizeof buffer);
    int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    while (left > 0) {
        ssize_t n = write(fd, buffer, left < (long long)sizeof buffer ? (size_t)left : sizeof buffer);
        if (n <= 0) return 1;
        left -= n;
    }
    return close(fd) == 0 ? 0 : 1;
}
