#include "pro/pdf/text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <algorithm>

#include "base/thread_annotations.h"
#include "base/unicode.h"

namespace pro::pdf {

namespace {

// Debian's fonts-dejavu-core puts them here.
constexpr std::string_view kFontDir = "/usr/share/fonts/truetype/dejavu/";
constexpr std::string_view kFontFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"};
struct Face {
  const char* family;
  bool bold;
};
constexpr Face kFaces[] = {{"DejaVu Sans", false}, {"DejaVu Sans", true}, {"DejaVu Sans Mono", false}};

// What is longer than a line can show is cut before shaping, so that a
// 10,000-character name costs no more than a short one, and the document
// does not carry (in the text behind its ellipsis) what nobody can see. No
// printable character is narrower than a quarter of the font's size.
constexpr size_t kLineRunes = 600;
size_t runesFor(double width, double size) {
  if (width <= 0) return kLineRunes;
  return std::clamp<size_t>(static_cast<size_t>(width / (size * 0.25)) + 8, 16, kLineRunes);
}

constexpr size_t kMarksPerBase = 2;

bool dropped(char32_t c) {
  // Embeddings, overrides and isolates: inside a sentence they would turn the
  // words after a name around.
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

char32_t shown(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029)
    return ' ';
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return base::kReplacementChar;
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return base::kReplacementChar;  // noncharacters
  return c;
}

}  // namespace

std::string Clean(std::string_view s, size_t maxRunes) {
  std::string out;
  out.reserve(std::min(s.size(), maxRunes * 4) + 3);
  size_t runes = 0;
  size_t marks = 0;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::decodeRune(s, i);
    i += r.size;
    char32_t c = r.ok ? r.value : base::kReplacementChar;
    if (dropped(c)) continue;
    c = shown(c);
    if (g_unichar_ismark(static_cast<gunichar>(c))) {
      if (++marks > kMarksPerBase) continue;
    } else {
      marks = 0;
    }
    if (runes == maxRunes) {
      out += "\u2026";
      break;
    }
    base::appendRune(out, c);
    ++runes;
  }
  return out;
}

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// ---- Text ------------------------------------------------------------------

Text::Text(PangoLayout* layout, Color color, double boxWidth) : layout_(layout), color_(color), box_(boxWidth) {
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  width_ = std::max(0, logical.width) / double(PANGO_SCALE);
  height_ = std::max(0, logical.height) / double(PANGO_SCALE);
  baseline_ = pango_layout_get_baseline(layout_) / double(PANGO_SCALE);
  if (box_ <= 0) box_ = width_;
}

Text::~Text() { g_object_unref(layout_); }

void Text::draw(cairo_t* cr, double x, double y) const { draw(cr, x, y, color_); }

void Text::draw(cairo_t* cr, double x, double y, Color c) const {
  cairo_save(cr);
  // A little room around the logical box for the ink of accents and of the
  // last glyph before an ellipsis; the neighbours sit further away.
  cairo_rectangle(cr, x - 1, y - 2, box_ + 2, height_ + 4);
  cairo_clip(cr);
  setColor(cr, c);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout_);
  cairo_restore(cr);
}

// ---- Kit -------------------------------------------------------------------

base::Result<std::unique_ptr<Kit>> Kit::Open() {
  std::unique_ptr<Kit> kit(new Kit());
  FcConfig* fc = FcConfigCreate();
  if (!fc) return base::fail("set up the fonts: out of memory");
  for (std::string_view file : kFontFiles) {
    std::string path = std::string(kFontDir) + std::string(file);
    if (access(path.c_str(), R_OK) != 0 ||
        !FcConfigAppFontAddFile(fc, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      FcConfigDestroy(fc);
      return base::fail("the font " + path + " cannot be read; install the Debian package fonts-dejavu-core");
    }
  }
  kit->map_ = pango_cairo_font_map_new();
  if (!kit->map_ || !PANGO_IS_FC_FONT_MAP(kit->map_)) {
    FcConfigDestroy(fc);
    return base::fail("set up the fonts: pango has no fontconfig font map");
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(kit->map_), fc);  // takes its own reference
  FcConfigDestroy(fc);

  kit->ctx_ = pango_font_map_create_context(kit->map_);
  cairo_font_options_t* fo = cairo_font_options_create();
  // Outlines at their true advances: hinting is for screens, and hinted
  // metrics would make the layout depend on the size it was measured at.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(kit->ctx_, fo);
  cairo_font_options_destroy(fo);
  pango_cairo_context_set_resolution(kit->ctx_, 72);  // one point is one unit of the page
  pango_context_set_base_dir(kit->ctx_, PANGO_DIRECTION_LTR);
  pango_context_set_language(kit->ctx_, pango_language_from_string("en"));

  for (size_t i = 0; i < std::size(kFaces); ++i) {
    kit->fonts_[i] = pango_font_description_new();
    pango_font_description_set_family_static(kit->fonts_[i], kFaces[i].family);
    pango_font_description_set_weight(kit->fonts_[i], kFaces[i].bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // The font the map gives must be the one asked for: with nothing else
    // to fall back on, any other answer means the files did not load.
    PangoFont* f = pango_font_map_load_font(kit->map_, kit->ctx_, kit->fonts_[i]);
    bool right = false;
    if (f) {
      PangoFontDescription* got = pango_font_describe(f);
      const char* family = pango_font_description_get_family(got);
      right = family && std::string_view(family) == kFaces[i].family &&
              (pango_font_description_get_weight(got) >= PANGO_WEIGHT_BOLD) == kFaces[i].bold;
      pango_font_description_free(got);
      g_object_unref(f);
    }
    if (!right)
      return base::fail(std::string("set up the fonts: ") + kFaces[i].family + (kFaces[i].bold ? " Bold" : "") +
                        " is not available");
  }
  return kit;
}

Kit::~Kit() {
  for (PangoFontDescription* d : fonts_)
    if (d) pango_font_description_free(d);
  if (ctx_) g_object_unref(ctx_);
  if (map_) g_object_unref(map_);
}

namespace {
struct SharedKit {
  base::Mutex mu;
  std::unique_ptr<Kit> kit GUARDED_BY(mu);
};
}  // namespace

base::Result<std::string> WithKit(const std::function<base::Result<std::string>(Kit&)>& f) {
  // Never destroyed: request threads may still render while the process ends.
  static SharedKit* shared = new SharedKit();
  base::MutexLock lk(shared->mu);
  if (!shared->kit) {
    auto kit = Kit::Open();
    if (!kit) return base::fail(kit.error());
    shared->kit = std::move(*kit);
  }
  return f(*shared->kit);
}

PangoLayout* Kit::layout(std::string_view s, const Style& st, size_t maxRunes) {
  PangoLayout* l = pango_layout_new(ctx_);
  pango_layout_set_auto_dir(l, FALSE);
  PangoFontDescription* d = pango_font_description_copy_static(fonts_[st.mono ? 2 : st.bold ? 1 : 0]);
  pango_font_description_set_size(d, static_cast<gint>(st.size * PANGO_SCALE + 0.5));
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  std::string t = Clean(s, maxRunes);
  pango_layout_set_text(l, t.data(), static_cast<int>(t.size()));
  return l;
}

namespace {
PangoAlignment pangoAlign(Align a) {
  return a == Align::right ? PANGO_ALIGN_RIGHT : a == Align::center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT;
}
}  // namespace

TextPtr Kit::line(std::string_view s, const Style& st, double width, Align a) {
  PangoLayout* l = layout(s, st, runesFor(width, st.size));
  pango_layout_set_single_paragraph_mode(l, TRUE);
  if (width > 0) {
    pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(l, pangoAlign(a));
  }
  return std::make_shared<Text>(l, st.color, width);
}

TextPtr Kit::para(std::string_view s, const Style& st, double width, int maxLines, Align a) {
  PangoLayout* l = layout(s, st, runesFor(width, st.size) * static_cast<size_t>(std::max(1, maxLines)));
  pango_layout_set_single_paragraph_mode(l, TRUE);
  pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_height(l, -std::max(1, maxLines));
  pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(l, pangoAlign(a));
  return std::make_shared<Text>(l, st.color, width);
}

double Kit::measure(std::string_view s, const Style& st) {
  PangoLayout* l = layout(s, st, kLineRunes);
  pango_layout_set_single_paragraph_mode(l, TRUE);
  PangoRectangle logical;
  pango_layout_get_extents(l, nullptr, &logical);
  g_object_unref(l);
  return logical.width / double(PANGO_SCALE);
}

}  // namespace pro::pdf
