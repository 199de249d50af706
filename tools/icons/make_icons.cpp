// Draws Orvel's two icons (program 201, tray 202) from pixel maps and writes them as .ico files.
//
// Usage: make_icons OUTPUT_DIR         writes OUTPUT_DIR/program.ico and OUTPUT_DIR/tray.ico
//        make_icons --tray-signature  prints the tray icon's signature (see TraySignature)
//
// Each icon file holds the sizes the shell asks for at the display scales in use (16, 20, 24, 32
// and 48 pixels square: 100 %, 125 %, 150 % of the small and of the large size), each with 16
// colours (4 bits per pixel, the standard 16-colour palette) and a 1-bit transparency mask. Two
// pixel maps are drawn by hand: the small fax machine (16 by 16: the tray icon as it has always
// been) and the large one (32 by 32: the program icon as it has always been); every other size
// is the nearer of the two, scaled by nearest neighbour (20 and 24 from the small one, 48 from
// the large one). Both files hold the same five images, in the same order; the output depends
// on nothing but this file. Edit the pixel maps below and run tools/icons/make_icons.sh to
// redraw them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// One palette entry as stored in a bitmap: blue, green, red, reserved.
struct PaletteEntry {
  std::uint8_t blue, green, red;
};

/// The standard 16-colour palette, in palette-index order.
constexpr std::array<PaletteEntry, 16> kPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0x80},
    {0x00, 0x80, 0x00},
    {0x00, 0x80, 0x80},
    {0x80, 0x00, 0x00},
    {0x80, 0x00, 0x80},
    {0x80, 0x80, 0x00},
    {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80},
    {0x00, 0x00, 0xFF},
    {0x00, 0xFF, 0x00},
    {0x00, 0xFF, 0xFF},
    {0xFF, 0x00, 0x00},
    {0xFF, 0x00, 0xFF},
    {0xFF, 0xFF, 0x00},
    {0xFF, 0xFF, 0xFF},
}};

/// The letters of the pixel maps, one per palette index; '.' is a transparent pixel.
///   K black  m maroon  g green  o olive  n navy  p purple  t teal  s silver
///   d grey   R red     G lime   Y yellow B blue  M magenta C cyan  W white
constexpr std::string_view kLetters = "KmgonptsdRGYBMCW";

/// The program icon: a fax machine with a sheet going in and its green ready light.
constexpr std::array<std::string_view, 32> kProgram = {
    "................................", "..........KKKKKKKKKKKK..........",
    "..........KWWWWWWWWWWK..........", "..........KWnnnnnnnWWK..........",
    "..........KWWWWWWWWWWK..........", "..........KWnnnnnWWWWK..........",
    "..........KWWWWWWWWWWK..........", "..........KWnnnnnnnnWK..........",
    "..........KWWWWWWWWWWK..........", "..........KWnnnnnnWWWK..........",
    "...KKKKKKKKKKKKKKKKKKKKKKKKKK...", "...KssssssKKKKKKKKKKKKssssssKd..",
    "...KWWWWWWWWWWWWWWWWWWWWWWWsKd..", "...KsKKKKKKKKKKssWWsWWsWWsssKd..",
    "...KsKttttttttKssddsddsddsssKd..", "...KsKtGtGGtGtKsssssssssssssKd..",
    "...KsKttttttttKssWWsWWsWWsssKd..", "...KsKKKKKKKKKKssddsddsddsssKd..",
    "...KssssssssssssssssssssssssKd..", "...KsGGssssssssssWWsWWsWWsssKd..",
    "...KsggssssssssssddsddsddsssKd..", "...KssssssssssssssssssssssssKd..",
    "...KssssssssssssssssssssssssKd..", "...KssssddddddddddddddddssssKd..",
    "...KssssssssssssssssssssssssKd..", "...KssssssssssssssssssssssssKd..",
    "...KddddddddddddddddddddddddKd..", "...KKKKKKKKKKKKKKKKKKKKKKKKKKd..",
    "....dddddddddddddddddddddddddd..", "................................",
    "................................", "................................",
};

/// The tray icon: the same fax machine, drawn small.
constexpr std::array<std::string_view, 16> kTray = {
    "................", "...KKKKKKKK.....", "...KWWWWWWK.....", "...KWnnnnWK.....",
    "...KWWWWWWK.....", "...KWnnnWWK.....", ".KKKKKKKKKKKKKK.", ".KKtttKsWsWsWsK.",
    ".KKtGtKsdsdsdsK.", ".KKKKKKsWsWsWsK.", ".KssssssdsdsdsK.", ".KsGGsssssssssK.",
    ".KddddddddddddK.", ".KKKKKKKKKKKKKK.", "................", "................",
};

/// The letters of the colours that the notification area draws itself (its face and 3D edges:
/// black, grey, silver, white); the tray icon's other colours tell it apart on the screen.
constexpr std::string_view kTaskbarLetters = "KdsW";

/// The tray icon's signature, by which the end-to-end tests and the demo find the icon in a
/// screenshot of the notification area: one line "#RRGGBB COUNT" for each colour of the icon
/// that the notification area does not draw itself, with the number of the icon's pixels of
/// that colour, in palette order. For the fax machine: 7 navy, 5 teal and 3 lime pixels.
std::string TraySignature() {
  std::string lines;
  for (std::size_t index = 0; index < kLetters.size(); ++index) {
    const char letter = kLetters[index];
    if (kTaskbarLetters.find(letter) != std::string_view::npos) continue;
    unsigned count = 0;
    for (const std::string_view row : kTray) {
      for (const char pixel : row) count += pixel == letter ? 1 : 0;
    }
    if (count == 0) continue;
    char line[32];
    std::snprintf(line, sizeof line, "#%02X%02X%02X %u\n", kPalette[index].red,
                  kPalette[index].green, kPalette[index].blue, count);
    lines += line;
  }
  return lines;
}

void PutU16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

/// The sizes of every icon, in the order of their directory entries.
constexpr std::array<unsigned, 5> kSizes = {16, 20, 24, 32, 48};

/// A square pixel map of any size, one string per row.
using PixelMap = std::vector<std::string>;

/// `map` (square) scaled to `size` by nearest neighbour: pixel (x, y) of the result is the one
/// of `map` under its centre.
PixelMap Scaled(const PixelMap& map, unsigned size) {
  const auto from = static_cast<unsigned>(map.size());
  PixelMap out(size, std::string(size, '.'));
  for (unsigned y = 0; y < size; ++y) {
    const std::string& row = map[(2 * y + 1) * from / (2 * size)];
    for (unsigned x = 0; x < size; ++x) {
      const std::size_t at = (2 * x + 1) * from / (2 * size);
      out[y][x] = at < row.size() ? row[at] : '.';
    }
  }
  return out;
}

/// The bytes of one 16-colour image (bitmap header, palette, colours, mask) of the square map.
/// Returns an empty vector (and prints why) when the map has a row of the wrong length or a
/// letter outside kLetters.
std::vector<std::uint8_t> BuildImage(const PixelMap& map, const char* name) {
  const auto size = static_cast<unsigned>(map.size());
  const unsigned colour_row = ((size * 4 + 31) / 32) * 4;  // 4 bpp rows, 4-byte aligned
  const unsigned mask_row = ((size + 31) / 32) * 4;        // 1 bpp rows, 4-byte aligned

  std::vector<std::uint8_t> colours(colour_row * size, 0);
  std::vector<std::uint8_t> mask(mask_row * size, 0);
  for (unsigned y = 0; y < size; ++y) {
    if (map[y].size() != size) {
      std::fprintf(stderr, "make_icons: %s (%u) row %u has %zu pixels, want %u\n", name, size, y,
                   map[y].size(), size);
      return {};
    }
    const unsigned row = size - 1 - y;  // bitmaps are stored bottom row first
    for (unsigned x = 0; x < size; ++x) {
      const char letter = map[y][x];
      unsigned index = 0;
      if (letter == '.') {
        mask[row * mask_row + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      } else {
        const auto found = kLetters.find(letter);
        if (found == std::string_view::npos) {
          std::fprintf(stderr, "make_icons: %s row %u has unknown letter '%c'\n", name, y, letter);
          return {};
        }
        index = static_cast<unsigned>(found);
      }
      const unsigned shift = (x % 2 == 0) ? 4 : 0;
      colours[row * colour_row + x / 2] |= static_cast<std::uint8_t>(index << shift);
    }
  }

  std::vector<std::uint8_t> out;
  // Bitmap header: the height counts the colour bitmap and the mask.
  PutU32(out, 40);
  PutU32(out, size);
  PutU32(out, size * 2);
  PutU16(out, 1);
  PutU16(out, 4);
  PutU32(out, 0);  // uncompressed
  PutU32(out, colour_row * size + mask_row * size);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, 16);
  PutU32(out, 0);
  for (const PaletteEntry& entry : kPalette) {
    out.push_back(entry.blue);
    out.push_back(entry.green);
    out.push_back(entry.red);
    out.push_back(0);
  }
  out.insert(out.end(), colours.begin(), colours.end());
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

/// Builds a whole .ico file holding one image of each of kSizes, drawn from the small map
/// (16 by 16) up to 24 pixels and from the large map (32 by 32) above. Returns an empty vector
/// when an image cannot be built.
std::vector<std::uint8_t> BuildIcon(const PixelMap& small, const PixelMap& large,
                                    const char* name) {
  std::vector<std::vector<std::uint8_t>> images;
  for (const unsigned size : kSizes) {
    const PixelMap& source = size <= 24 ? small : large;
    images.push_back(BuildImage(source.size() == size ? source : Scaled(source, size), name));
    if (images.back().empty()) return {};
  }
  std::vector<std::uint8_t> out;
  // The icon directory: one 16-byte entry per image, the images after it in the same order.
  PutU16(out, 0);
  PutU16(out, 1);
  PutU16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(kSizes[i]));
    out.push_back(static_cast<std::uint8_t>(kSizes[i]));
    out.push_back(16);  // colours
    out.push_back(0);
    PutU16(out, 1);  // planes
    PutU16(out, 4);  // bits per pixel
    PutU32(out, static_cast<std::uint32_t>(images[i].size()));
    PutU32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

template <std::size_t N>
PixelMap MapOf(const std::array<std::string_view, N>& rows) {
  return PixelMap(rows.begin(), rows.end());
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons OUTPUT_DIR | make_icons --tray-signature\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (dir == "--tray-signature") {
    std::fputs(TraySignature().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const auto program = BuildIcon(MapOf(kTray), MapOf(kProgram), "program");
  const auto tray = BuildIcon(MapOf(kTray), MapOf(kProgram), "tray");
  if (program.empty() || tray.empty()) return 1;
  if (!WriteFile(dir + "/program.ico", program) || !WriteFile(dir + "/tray.ico", tray)) return 1;
  return 0;
}
