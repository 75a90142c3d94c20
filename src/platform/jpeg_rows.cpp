#include "platform/jpeg_rows.h"

#include <stdio.h>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace tavix::JpegRows {

namespace {

const JOCTET kEndMarker[] = {0xFF, JPEG_EOI};

// The orientation tag (0x0112, a SHORT) of an EXIF block's first
// directory; 1 without one.
int exifOrientation(const std::uint8_t* tiff, std::size_t size) {
  if (size < 8) return 1;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [&](std::size_t at) -> unsigned {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  const std::size_t directory = little ? u16(4) | std::size_t{u16(6)} << 16 : std::size_t{u16(4)} << 16 | u16(6);
  if (directory + 2 > size) return 1;
  const unsigned count = u16(directory);
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = directory + 2 + std::size_t{12} * i;
    if (entry + 12 > size) break;
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
      const unsigned value = u16(entry + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

int orientationOf(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      return exifOrientation(m->data + 6, m->data_length - 6);
    }
  }
  return 1;
}

struct Reader {
  jpeg_decompress_struct cinfo{};
  // libjpeg finds these two by the addresses it is given: each is the
  // first member of its struct.
  struct Errors {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
  } errors;
  struct Source {
    jpeg_source_mgr mgr{};
    Reader* reader = nullptr;
  } source;

  std::string_view first;
  const Next* next = nullptr;
  const Want* want = nullptr;
  const Begin* begin = nullptr;
  const Row* row = nullptr;
  std::string piece;
  std::vector<JSAMPLE> samples, rgb;
  bool firstGiven = false;
  bool cut = false;  // the bytes ended before the picture did

  // libjpeg reports errors by a jump back into decode(); nothing of C++
  // with a destructor lives between the two.
  static void error(j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); }
  static void message(j_common_ptr) {}

  static Reader* of(j_decompress_ptr c) { return reinterpret_cast<Source*>(c->src)->reader; }

  static void init(j_decompress_ptr) {}
  static void term(j_decompress_ptr) {}
  static boolean fill(j_decompress_ptr c) noexcept {
    Reader* self = of(c);
    const JOCTET* bytes = nullptr;
    std::size_t length = 0;
    if (!self->firstGiven) {
      self->firstGiven = true;
      bytes = reinterpret_cast<const JOCTET*>(self->first.data());
      length = self->first.size();
    }
    if (length == 0 && !self->cut) {
      long n = -1;
      try {
        n = (*self->next)(self->piece);
      } catch (...) {
      }
      if (n > 0) {
        bytes = reinterpret_cast<const JOCTET*>(self->piece.data());
        length = static_cast<std::size_t>(n);
      }
    }
    if (length == 0) {
      // As libjpeg's own readers do at an early end: an end marker stands
      // in, and the read is refused once it is over.
      self->cut = true;
      bytes = kEndMarker;
      length = sizeof kEndMarker;
    }
    c->src->next_input_byte = bytes;
    c->src->bytes_in_buffer = length;
    return TRUE;
  }
  static void skip(j_decompress_ptr c, long count) noexcept {
    while (count > static_cast<long>(c->src->bytes_in_buffer)) {
      count -= static_cast<long>(c->src->bytes_in_buffer);
      fill(c);
    }
    if (count > 0) {
      c->src->next_input_byte += count;
      c->src->bytes_in_buffer -= static_cast<std::size_t>(count);
    }
  }

  // The callbacks, with anything they throw taken as a stop.
  std::optional<std::pair<int, int>> wanted(const Header& header) noexcept {
    try {
      return (*want)(header);
    } catch (...) {
      return std::nullopt;
    }
  }
  bool begun(int width, int height) noexcept {
    try {
      return (*begin)(width, height);
    } catch (...) {
      return false;
    }
  }
  bool given(const std::uint8_t* pixels) noexcept {
    try {
      (*row)(pixels);
      return true;
    } catch (...) {
      return false;
    }
  }

  // libjpeg's part, where its errors may jump to.
  bool decode() {
    if (setjmp(errors.jump)) return false;
    jpeg_create_decompress(&cinfo);
    cinfo.src = &source.mgr;
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (!cmyk && cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
        cinfo.jpeg_color_space != JCS_RGB) {
      return false;
    }
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    const auto size = wanted({static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), orientationOf(cinfo)});
    if (!size) return false;
    // The smallest of a half, a quarter and an eighth at or above the size
    // wanted, as the image loaders choose; the scales between (five
    // eighths and so on) would take the fine detail out unlike a scaler.
    cinfo.scale_denom = 8;
    for (cinfo.scale_num = 1; cinfo.scale_num < 8; cinfo.scale_num *= 2) {
      jpeg_calc_output_dimensions(&cinfo);
      if (static_cast<int>(cinfo.output_width) >= size->first && static_cast<int>(cinfo.output_height) >= size->second) break;
    }
    jpeg_start_decompress(&cinfo);
    const auto width = static_cast<std::size_t>(cinfo.output_width);
    samples.resize(width * static_cast<std::size_t>(cinfo.output_components));
    rgb.resize(width * 3);
    if (!begun(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height))) return false;
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[] = {samples.data()};
      if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) return false;
      const JSAMPLE* out = samples.data();
      if (cmyk) {
        for (std::size_t x = 0; x < width; ++x) {
          const unsigned k = samples[x * 4 + 3];
          for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<JSAMPLE>(samples[x * 4 + c] * k / 255);
        }
        out = rgb.data();
      }
      if (!given(out)) return false;
    }
    jpeg_finish_decompress(&cinfo);
    return true;
  }
};

}  // namespace

// The start-of-image marker, as the image loaders know a JPEG.
bool starts(std::string_view start) { return start.starts_with("\xFF\xD8"); }

bool read(std::string_view first, const Next& next, const Want& want, const Begin& begin, const Row& row) {
  Reader reader;
  reader.first = first;
  reader.next = &next;
  reader.want = &want;
  reader.begin = &begin;
  reader.row = &row;
  reader.cinfo.err = jpeg_std_error(&reader.errors.mgr);
  reader.errors.mgr.error_exit = Reader::error;
  reader.errors.mgr.output_message = Reader::message;
  reader.source.reader = &reader;
  reader.source.mgr.init_source = Reader::init;
  reader.source.mgr.fill_input_buffer = Reader::fill;
  reader.source.mgr.skip_input_data = Reader::skip;
  reader.source.mgr.resync_to_restart = jpeg_resync_to_restart;
  reader.source.mgr.term_source = Reader::term;
  const bool read = reader.decode();
  jpeg_destroy_decompress(&reader.cinfo);
  return read && !reader.cut;
}

}  // namespace tavix::JpegRows
