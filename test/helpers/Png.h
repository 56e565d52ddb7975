// Reads the pixels of a PNG file (8 bits per channel, grey, RGB or RGBA,
// not interlaced: what a browser's screenshot is), so that a test can look
// at a screenshot. The zlib stream is inflated here: no library is linked.
#ifndef VORL_TEST_PNG_H
#define VORL_TEST_PNG_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorl::testing {

// Turns the bytes of a PNG held in memory into a plain RGB array. decodePng walks the chunks,
// takes the format from the header and joins the image data, which inflate expands into rows that
// each start with a filter byte. The filters are then undone from the top row down, because a row
// is rebuilt from the finished bytes to its left and above it. Last, grey is spread over three
// channels and alpha is dropped. Failure comes back as false, with the reason in `error` where
// decodePng reports it.
struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb; ///< 3 bytes a pixel, row by row
};

namespace png_detail {
/// Inflates a zlib stream (RFC 1950/1951); false on bad data.
inline bool inflate(const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
  size_t pos = 2; // the zlib header
  uint32_t bitBuf = 0;
  int bitCount = 0;
  bool bad = false;
  // Takes the next n bits, lowest bit first, loading a byte only when needed. Byte 0x05 gives
  // bits(1) = 1, then bits(2) = 2. When the input runs out it sets `bad` and returns 0, so a
  // returned 0 alone does not show failure.
  auto bits = [&](int n) -> uint32_t {
    while (bitCount < n) {
      if (pos >= in.size()) {
        bad = true;
        return 0;
      }
      bitBuf |= uint32_t(in[pos++]) << bitCount;
      bitCount += 8;
    }
    uint32_t v = bitBuf & ((1u << n) - 1);
    bitBuf >>= n;
    bitCount -= n;
    return v;
  };
  // A canonical code: how many codes each bit length has, and the symbols sorted by length, then
  // by value. 320 entries hold the largest dynamic header, 288 + 32 lengths.
  struct Huffman {
    uint16_t counts[16] = {}, symbols[320] = {};
  };
  // Lengths {2, 1, 0, 2} give one 1-bit code and two 2-bit codes, with symbols {1, 0, 3}. Length 0
  // means the symbol has no code, hence the count cleared below: otherwise unused symbols would
  // shift the offsets.
  auto build = [](Huffman &h, const uint8_t *lengths, int n) {
    uint16_t offsets[16] = {};
    for (int i = 0; i < 16; ++i)
      h.counts[i] = 0;
    for (int i = 0; i < n; ++i)
      ++h.counts[lengths[i]];
    h.counts[0] = 0;
    for (int i = 1; i < 16; ++i)
      offsets[i] = uint16_t(offsets[i - 1] + h.counts[i - 1]);
    for (int i = 0; i < n; ++i)
      if (lengths[i])
        h.symbols[offsets[lengths[i]]++] = uint16_t(i);
  };
  // Reads one bit at a time; `first` is the first code of the current length and `index` the place
  // of its symbol. With the table above, bits 1 then 0 give code 2, which equals `first` at length
  // 2, so the result is symbols[1] = 0.
  auto decode = [&](const Huffman &h) -> int {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= int(bits(1));
      int count = h.counts[len];
      if (code - count < first)
        return h.symbols[index + (code - first)];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
      if (bad)
        return -1;
    }
    bad = true;
    return -1;
  };
  // Indexed by symbol - 257: symbol 266 is entry 9, base 13 with one extra bit, so a length of 13
  // or 14. The distance tables work the same way.
  static const uint16_t lengthBase[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t lengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const uint16_t distBase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const uint8_t distExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  bool last = false;
  while (!last && !bad) {
    last = bits(1);
    uint32_t type = bits(2);
    if (type == 0) {
      // Stored data starts on a byte boundary. bits() never holds a whole unread byte, so clearing
      // the buffer drops only padding.
      bitBuf = 0, bitCount = 0;
      if (pos + 4 > in.size())
        return false;
      size_t len = in[pos] | (in[pos + 1] << 8);
      pos += 4;
      if (pos + len > in.size())
        return false;
      out.insert(out.end(), in.begin() + long(pos), in.begin() + long(pos + len));
      pos += len;
      continue;
    }
    if (type == 3)
      return false;
    Huffman lit, dist;
    uint8_t lengths[320] = {};
    if (type == 1) {
      for (int i = 0; i < 288; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      build(lit, lengths, 288);
      for (int i = 0; i < 30; ++i)
        lengths[i] = 5;
      build(dist, lengths, 30);
    } else {
      int nlit = int(bits(5)) + 257, ndist = int(bits(5)) + 1, ncode = int(bits(4)) + 4;
      // Lengths arrive in this order and the tail may be left out; the ones not sent stay 0.
      static const uint8_t order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      uint8_t codeLengths[19] = {};
      for (int i = 0; i < ncode; ++i)
        codeLengths[order[i]] = uint8_t(bits(3));
      Huffman lengthCode;
      build(lengthCode, codeLengths, 19);
      // Literal and distance lengths form one sequence, so a repeat may run from the first table
      // into the second.
      for (int i = 0; i < nlit + ndist && !bad;) {
        int sym = decode(lengthCode);
        if (sym < 16) {
          lengths[i++] = uint8_t(sym);
        } else {
          int repeat = 0, value = 0;
          if (sym == 16) {
            if (i == 0)
              return false;
            value = lengths[i - 1], repeat = 3 + int(bits(2));
          } else {
            repeat = sym == 17 ? 3 + int(bits(3)) : 11 + int(bits(7));
          }
          if (i + repeat > nlit + ndist)
            return false;
          while (repeat--)
            lengths[i++] = uint8_t(value);
        }
      }
      build(lit, lengths, nlit);
      build(dist, lengths + nlit, ndist);
    }
    for (;;) {
      int sym = decode(lit);
      if (bad || sym < 0)
        return false;
      if (sym < 256) {
        out.push_back(uint8_t(sym));
      } else if (sym == 256) {
        break;
      } else {
        sym -= 257;
        if (sym >= 29)
          return false;
        size_t len = lengthBase[sym] + bits(lengthExtra[sym]);
        int d = decode(dist);
        if (d < 0 || d >= 30)
          return false;
        size_t distance = distBase[d] + bits(distExtra[d]);
        if (distance > out.size())
          return false;
        size_t from = out.size() - distance;
        // Byte by byte, since source and target may overlap: distance 1 and length 5 repeat the
        // last byte five times. Indexing also survives reallocation by push_back.
        for (size_t k = 0; k < len; ++k)
          out.push_back(out[from + k]);
      }
    }
  }
  return !bad;
}
} // namespace png_detail

/// The pixels of the PNG `data`; false (with `error` set) if it cannot be read.
inline bool decodePng(const std::string &data, Image &image, std::string &error) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
  if (data.size() < 8 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
    return error = "not a PNG file", false;
  auto be32 = [&](size_t at) { return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3]; };
  std::vector<uint8_t> zdata;
  unsigned depth = 0, colour = 0, interlace = 0;
  for (size_t at = 8; at + 12 <= data.size();) {
    uint32_t len = be32(at);
    std::string type = data.substr(at + 4, 4);
    if (at + 12 + len > data.size())
      return error = "a chunk is cut short", false;
    if (type == "IHDR") {
      image.width = be32(at + 8), image.height = be32(at + 12);
      depth = p[at + 16], colour = p[at + 17], interlace = p[at + 20];
    } else if (type == "IDAT") {
      // The compressed stream may be split between chunks at any byte, so the parts are joined
      // before inflating.
      zdata.insert(zdata.end(), p + at + 8, p + at + 8 + len);
    }
    at += 12 + len;
  }
  unsigned channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 0;
  if (depth != 8 || !channels || interlace)
    return error = "unsupported PNG format (depth " + std::to_string(depth) + ", colour type " +
                   std::to_string(colour) + ", interlace " + std::to_string(interlace) + ")",
           false;
  std::vector<uint8_t> raw;
  if (!png_detail::inflate(zdata, raw))
    return error = "bad compressed data", false;
  size_t stride = size_t(image.width) * channels;
  // Each row has one filter byte before its samples: 10 RGBA pixels take 41 bytes.
  if (raw.size() < (stride + 1) * image.height)
    return error = "too little pixel data", false;
  std::vector<uint8_t> pixels(stride * image.height), zero(stride, 0);
  for (unsigned y = 0; y < image.height; ++y) {
    uint8_t filter = raw[y * (stride + 1)];
    const uint8_t *in = &raw[y * (stride + 1) + 1];
    uint8_t *row = &pixels[y * stride];
    const uint8_t *up = y ? &pixels[(y - 1) * stride] : zero.data();
    for (size_t x = 0; x < stride; ++x) {
      // Neighbours are one whole pixel away, not one byte, and come from rebuilt rows. Outside the
      // image they count as 0.
      int a = x >= channels ? row[x - channels] : 0, b = up[x], c = x >= channels ? up[x - channels] : 0;
      int predictor = 0;
      switch (filter) {
      case 0: break;
      case 1: predictor = a; break;
      case 2: predictor = b; break;
      case 3: predictor = (a + b) / 2; break;
      case 4: {
        // Distances of a, b and c from a + b - c. For a = 10, b = 20, c = 12 they are 8, 2 and 6,
        // so b is chosen. Ties go to a, then b; another order would decode wrongly.
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        break;
      }
      default: return error = "bad row filter", false;
      }
      // The sum wraps modulo 256, as the filters require: 200 + 100 is stored as 44.
      row[x] = uint8_t(in[x] + predictor);
    }
  }
  image.rgb.resize(size_t(image.width) * image.height * 3);
  for (size_t i = 0; i < size_t(image.width) * image.height; ++i)
    for (int k = 0; k < 3; ++k)
      image.rgb[i * 3 + k] = pixels[i * channels + (channels < 3 ? 0 : k)];
  return true;
}

} // namespace vorl::testing

#endif // VORL_TEST_PNG_H
