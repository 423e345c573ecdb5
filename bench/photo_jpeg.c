/* Writes a photo-like JPEG of the given size to standard output: smooth
 * colour fields with fine texture, so that it compresses as a camera photo
 * does (a 20-megapixel one comes to a few megabytes at quality 85).
 *
 * Usage: photo_jpeg WIDTH HEIGHT [SEED] > photo.jpg  (gcc photo_jpeg.c -ljpeg) */
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s WIDTH HEIGHT [SEED]\n", argv[0]);
    return 2;
  }
  const int width = atoi(argv[1]);
  const int height = atoi(argv[2]);
  unsigned seed = argc > 3 ? (unsigned)atoi(argv[3]) : 1u;
  struct jpeg_compress_struct info;
  struct jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, stdout);
  info.image_width = (JDIMENSION)width;
  info.image_height = (JDIMENSION)height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  unsigned char* row = malloc((size_t)width * 3);
  while (info.next_scanline < info.image_height) {
    const int y = (int)info.next_scanline;
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int grain = (int)((seed >> 16) & 31) - 16;
      int r = (x * 255) / width + grain;
      int g = (y * 255) / height + grain;
      int b = ((x / 97 + y / 61) & 1) ? 180 + grain : 60 + grain;
      row[x * 3] = (unsigned char)(r < 0 ? 0 : r > 255 ? 255 : r);
      row[x * 3 + 1] = (unsigned char)(g < 0 ? 0 : g > 255 ? 255 : g);
      row[x * 3 + 2] = (unsigned char)(b < 0 ? 0 : b > 255 ? 255 : b);
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  free(row);
  return 0;
}
