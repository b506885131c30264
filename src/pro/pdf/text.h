// Text for the document: cleaning what the scan brought in (names can hold
// anything), the fonts, and shaped lines and paragraphs that never leave the
// box they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoContext PangoContext;
typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;

namespace pro::pdf {

// s as the document may show it: invalid UTF-8 and control characters
// become U+FFFD (tabs and line breaks a space), the characters that embed
// or override the writing direction are dropped (so a name cannot turn the
// sentence around it), a base character keeps at most two combining marks,
// and after maxRunes code points the rest is cut and an ellipsis added.
std::string Clean(std::string_view s, size_t maxRunes);

struct Color {
  double r = 0, g = 0, b = 0;
};
constexpr Color rgb(uint32_t hex) {
  return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
}
void setColor(cairo_t* cr, Color c);

// The client's light theme.
namespace ink {
inline constexpr Color text = rgb(0x17212b);
inline constexpr Color muted = rgb(0x5a6773);
inline constexpr Color accent = rgb(0x0f766e);
inline constexpr Color accentSoft = rgb(0xe0f2f0);
inline constexpr Color logoLight = rgb(0x5eead4);
inline constexpr Color logoDark = rgb(0x134e4a);
inline constexpr Color ok = rgb(0x1b9a70);
inline constexpr Color warn = rgb(0xe3a22f);
inline constexpr Color crit = rgb(0xc8432d);
inline constexpr Color info = rgb(0x7480b0);
inline constexpr Color okText = rgb(0x0d6b4c);
inline constexpr Color warnText = rgb(0x875500);
inline constexpr Color critText = rgb(0xa3321f);
inline constexpr Color infoText = rgb(0x4b5686);
inline constexpr Color okSoft = rgb(0xdff3ea);
inline constexpr Color warnSoft = rgb(0xfbefd6);
inline constexpr Color critSoft = rgb(0xf8e1dc);
inline constexpr Color mutedSoft = rgb(0xe9edf1);
inline constexpr Color border = rgb(0xdce2e8);
inline constexpr Color borderStrong = rgb(0xc3ccd5);
inline constexpr Color surface2 = rgb(0xf0f3f6);
inline constexpr Color track = rgb(0xe4e9ee);
inline constexpr Color chart = rgb(0x0e7c86);
inline constexpr Color white = rgb(0xffffff);
}  // namespace ink

struct Style {
  double size = 8.6;  // points
  bool bold = false;
  bool mono = false;
  Color color = ink::text;
};

enum class Align { left, center, right };

// One shaped text. Drawn clipped to its box, so that nothing it holds
// (stacked marks, a glyph wider than its cell) reaches a neighbour.
class Text {
 public:
  Text(PangoLayout* layout, Color color, double boxWidth);
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  double width() const { return width_; }        // of the ink's logical extent
  double height() const { return height_; }      // of all its lines
  double baseline() const { return baseline_; }  // of the first line, from the top
  // Draws with the top left corner at x, y.
  void draw(cairo_t* cr, double x, double y) const;
  // As draw, in another colour.
  void draw(cairo_t* cr, double x, double y, Color c) const;

 private:
  PangoLayout* layout_;
  Color color_;
  double box_;
  double width_ = 0, height_ = 0, baseline_ = 0;
};
using TextPtr = std::shared_ptr<const Text>;

// The fonts (DejaVu Sans, Bold and Mono from the system's font folder, and
// nothing else, so that the document looks the same on every machine that
// has the package) and the shaping context.
class Kit {
 public:
  static base::Result<std::unique_ptr<Kit>> Open();
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // One line, cut with an ellipsis at width (0: no limit).
  TextPtr line(std::string_view s, const Style& st, double width = 0, Align a = Align::left);
  // Wrapped at width, at most maxLines lines; the last one ends in an
  // ellipsis when the text goes on.
  TextPtr para(std::string_view s, const Style& st, double width, int maxLines, Align a = Align::left);
  // The natural width of s on one line.
  double measure(std::string_view s, const Style& st);

 private:
  Kit() = default;
  PangoLayout* layout(std::string_view s, const Style& st, size_t maxRunes);

  PangoFontMap* map_ = nullptr;
  PangoContext* ctx_ = nullptr;
  PangoFontDescription* fonts_[3] = {};  // sans, sans bold, mono
};

// Calls f with the process's kit, one caller at a time. The kit is made on
// first use and kept: a new pango font map sorts every font it is asked
// for again, each on a thread of its own, which costs more than a small
// document; and a font map must not be used by two threads at once.
base::Result<std::string> WithKit(const std::function<base::Result<std::string>(Kit&)>& f);

}  // namespace pro::pdf
