/* The fair peer of tembro -m1: libjpeg decodes the luminance only (JCS_GRAYSCALE, the accurate
 * integer IDCT) and each sample is written as three equal bytes, in 64 KB writes, as a Q0 file
 * of a grey picture holds them. Usage: luma_peer in.jpg out.q0 */
#include <stdio.h>
#include <stdlib.h>
#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    FILE* in = fopen(argv[1], "rb");
    FILE* out = fopen(argv[2], "wb");
    if (in == NULL || out == NULL) return 2;
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    const size_t width = cinfo.output_width;
    JSAMPLE* line = malloc(width);
    static unsigned char buffer[65536];
    size_t used = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {line};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (size_t x = 0; x < width; ++x) {
            if (used + 3 > sizeof buffer) {
                fwrite(buffer, 1, used, out);
                used = 0;
            }
            buffer[used] = buffer[used + 1] = buffer[used + 2] = line[x];
            used += 3;
        }
    }
    fwrite(buffer, 1, used, out);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    free(line);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}
