/*
 * Serves as litehtml's document container. It answers layout questions about fonts, picture sizes,
 * the page and its media, and turns drawing requests into boxes and rings on the shape painter.
 * Fonts are heap-allocated Font records whose addresses litehtml holds as handles until it calls
 * delete_font. Pictures are loaded once per resolved path and stored with the file's size and
 * write time, so a file replaced on disk is loaded again; the destructor releases their textures.
 * set_clip and del_clip maintain a stack that applyClip intersects with the page bounds whenever
 * it changes, while the paint clip only sets culling.
 */
#include "render/page_container.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "diag/log.h"
#include "util/text.h"

namespace quenra::render {
namespace {

SDL_Color toColour(const litehtml::web_color& colour) {
    return SDL_Color{colour.red, colour.green, colour.blue, colour.alpha};
}

Rect toRect(const litehtml::position& position) {
    return Rect{static_cast<float>(position.x), static_cast<float>(position.y), static_cast<float>(position.width),
                static_cast<float>(position.height)};
}

CornerRadii toRadii(const litehtml::border_radiuses& radii) {
    return CornerRadii{static_cast<float>(radii.top_left_x),     static_cast<float>(radii.top_left_y),
                       static_cast<float>(radii.top_right_x),    static_cast<float>(radii.top_right_y),
                       static_cast<float>(radii.bottom_right_x), static_cast<float>(radii.bottom_right_y),
                       static_cast<float>(radii.bottom_left_x),  static_cast<float>(radii.bottom_left_y)};
}

// The folder part up to and including the last slash: "css/page.css" gives "css/", and a name with
// no slash gives empty text.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A side is drawn only with a positive width, a visible colour and a style ordered after
// border_style_hidden in litehtml's list, which excludes none and hidden.
bool isDrawn(const litehtml::border& side) {
    return side.width > 0 && side.style > litehtml::border_style_hidden && side.color.alpha > 0;
}

}  // namespace

PageContainer::PageContainer(RenderInterface& canvas, FontFaceBytes faces, std::string baseFolder,
                             TextLoader loadText, int width, int height)
    : canvas_(canvas),
      text_(canvas, std::move(faces)),
      shapes_(canvas),
      baseFolder_(std::move(baseFolder)),
      loadText_(std::move(loadText)),
      width_(width),
      height_(height),
      paintClip_{0, 0, static_cast<float>(width), static_cast<float>(height)} {
    // Sets the initial cull and clip to the whole page before any drawing.
    applyClip();
}

PageContainer::~PageContainer() {
    // Each picture that loaded holds a texture on the canvas; failed ones have none to release.
    for (auto& [source, picture] : pictures_) {
        if (picture.texture) {
            canvas_.releaseTexture(picture.texture);
        }
    }
}

void PageContainer::setPaintClip(const Rect& clip) {
    paintClip_ = clip;
    applyClip();
}

void PageContainer::applyClip() {
    // The paint clip only decides which shapes are culled; the drawing clip comes from the page
    // bounds and the nested set_clip areas.
    shapes_.setCull(paintClip_);
    Rect clip{0, 0, static_cast<float>(width_), static_cast<float>(height_)};
    // Intersects every open clip in turn, so an inner clip can only shrink the area, never widen
    // it past an outer one.
    for (const Rect& nested : clips_) {
        clip = intersect(clip, nested);
    }
    shapes_.setClip(clip);
}

std::string PageContainer::resolvePath(const std::string& source, const std::string& baseUrl) const {
    // Empty sources and anything with a scheme pass unchanged.
    if (source.empty() || source.starts_with("file:///") || source.find("://") != std::string::npos) {
        return source;
    }
    // Absolute as this system reads it: the pictures in the image cache are named by full paths,
    // which start with a drive letter on Windows.
    if (source.front() == '/') return source;
    if (const auto path = util::pathFromUtf8(source); path && path->is_absolute()) return source;
    // A path already under the base folder is not prefixed twice.
    if (source.starts_with(baseFolder_)) {
        return source;
    }
    // Otherwise the source is relative to the referring document's folder, or to the base folder
    // when there is none: "img/a.png" from "pages/main.html" becomes "pages/img/a.png".
    const std::string base = baseUrl.empty() ? baseFolder_ : folderOf(baseUrl);
    return base + source;
}

litehtml::uint_ptr PageContainer::create_font(const litehtml::tchar_t*, int size, int weight, litehtml::font_style,
                                              unsigned int decoration, litehtml::font_metrics* metrics) {
    // Two faces only: weights of 600 and up take the bold one; the family and style are ignored.
    TTF_Font* face = text_.font(size, weight >= 600);
    if (!face) {
        return 0;
    }
    // Owned through the returned handle until delete_font frees it; the ascent is kept for placing
    // decoration lines.
    auto* font = new Font{face, decoration, TTF_FontAscent(face)};
    if (metrics) {
        metrics->ascent = TTF_FontAscent(face);
        // SDL_ttf gives the descent as a negative offset below the baseline, while litehtml wants
        // a positive distance.
        metrics->descent = -TTF_FontDescent(face);
        metrics->height = TTF_FontHeight(face);
        int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
        // The x-height is the top of the 'x' glyph; when that glyph has no metrics, half the font
        // size is used.
        metrics->x_height = TTF_GlyphMetrics(face, 'x', &minX, &maxX, &minY, &maxY, &advance) == 0 ? maxY : size / 2;
        // Spaces are drawn only for decorated fonts, so underlines run under them too.
        metrics->draw_spaces = decoration != 0;
    }
    return reinterpret_cast<litehtml::uint_ptr>(font);
}

void PageContainer::delete_font(litehtml::uint_ptr font) { delete reinterpret_cast<Font*>(font); }

int PageContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
    const auto* chosen = reinterpret_cast<const Font*>(font);
    if (!chosen || !text) {
        return 0;
    }
    return text_.textWidth(chosen->face, text);
}

void PageContainer::draw_text(litehtml::uint_ptr, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                              litehtml::web_color colour, const litehtml::position& position) {
    const auto* chosen = reinterpret_cast<const Font*>(font);
    // Empty text, a missing font or a fully transparent colour draws nothing, not even decoration
    // lines.
    if (!chosen || !text || !*text || colour.alpha == 0) {
        return;
    }
    const TextRenderer::TextTexture drawn = text_.textTexture(chosen->face, text);
    // Whole device pixels, so the text's texture lands on the screen's grid unblurred.
    const float scale = canvas_.pixelScale();
    // Example at scale 1.5: x 11 becomes 16.5 device pixels, rounds to 17, and is drawn at 11.333
    // logical pixels.
    const Rect area{std::round(static_cast<float>(position.x) * scale) / scale,
                    std::round(static_cast<float>(position.y) * scale) / scale, drawn.logicalWidth,
                    drawn.logicalHeight};
    if (drawn.texture) {
        shapes_.fillBox(area, CornerRadii{}, toColour(colour), TexturePlacement{drawn.texture, area});
    }
    // Only underline and line-through are drawn; overline is ignored. Both use the unrounded
    // position and are one logical pixel thick.
    const unsigned int lines = chosen->decoration & (litehtml::font_decoration_underline |
                                                      litehtml::font_decoration_linethrough);
    if (lines) {
        const int width = text_width(text, font);
        // An underline sits 2 pixels below the baseline and a line-through at two thirds of the
        // ascent from the top, e.g. 12 for an ascent of 18.
        const int y = (chosen->decoration & litehtml::font_decoration_underline) ? position.y + chosen->ascent + 2
                                                                               : position.y + chosen->ascent * 2 / 3;
        shapes_.fillBox(Rect{static_cast<float>(position.x), static_cast<float>(y), static_cast<float>(width), 1.0f},
                        CornerRadii{}, toColour(colour));
    }
}

void PageContainer::draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker& marker) {
    const Rect box = toRect(marker.pos);
    CornerRadii radii;
    // Discs and circles become a filled box with every corner radius half its width, which makes a
    // square marker round; other markers stay square.
    if (marker.marker_type == litehtml::list_style_type_disc || marker.marker_type == litehtml::list_style_type_circle) {
        const float radius = box.width / 2.0f;
        radii = CornerRadii{radius, radius, radius, radius, radius, radius, radius, radius};
    }
    shapes_.fillBox(box, radii, toColour(marker.color));
}

const PageContainer::Picture* PageContainer::picture(const std::string& source, const std::string& baseUrl) const {
    // Looks up by the same resolved path that load_image stores under, so both must resolve a
    // source alike.
    const auto found = pictures_.find(resolvePath(source, baseUrl));
    return found == pictures_.end() ? nullptr : &found->second;
}

void PageContainer::load_image(const litehtml::tchar_t* source, const litehtml::tchar_t* baseUrl, bool) {
    if (!source || !*source) {
        return;
    }
    const std::string path = resolvePath(source, baseUrl ? baseUrl : "");
    // Paths that are not regular files on disk get no stamp; two empty stamps compare equal, so
    // such a picture is loaded only once.
    std::optional<FileStamp> stamp = stampOf(path);
    if (const auto found = pictures_.find(path); found != pictures_.end()) {
        // The same file as before keeps its texture (or its failure); a file replaced on disk since
        // (a picture fetched again) is loaded anew.
        if (found->second.stamp == stamp) {
            return;
        }
        canvas_.releaseTexture(found->second.texture);
        pictures_.erase(found);
    }
    // A picture that fails is remembered as empty: logged once per version, drawn as nothing. The
    // page's own pictures come through the resource loader; anything else (the image cache) from disk.
    TextureDimensions size;
    TextureHandle texture = 0;
    // The text loader is asked first; only when it declines or is absent is the path read from
    // disk by the canvas.
    if (std::string bytes; loadText_ && loadText_(path, bytes)) {
        const std::span<const unsigned char> view(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        texture = canvas_.loadTextureFromBytes(size, view, path);
    } else {
        texture = canvas_.loadTexture(size, path);
    }
    // Failures keep their stamp too, so a broken file is not tried again until it changes on disk.
    pictures_[path] = texture ? Picture{texture, size.width, size.height, stamp} : Picture{0, 0, 0, stamp};
}

std::optional<PageContainer::FileStamp> PageContainer::stampOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file(path);
    // Any filesystem error, or a path that is not a regular file, gives no stamp rather than an
    // exception.
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        return std::nullopt;
    }
    const auto writeTime = std::filesystem::last_write_time(file, error);
    if (error) {
        return std::nullopt;
    }
    return FileStamp{size, writeTime};
}

void PageContainer::get_image_size(const litehtml::tchar_t* source, const litehtml::tchar_t* baseUrl,
                                   litehtml::size& size) {
    const Picture* found = source ? picture(source, baseUrl ? baseUrl : "") : nullptr;
    // An unknown or failed picture reports 0 x 0, so litehtml lays it out with no size of its own.
    size.width = found ? found->width : 0;
    size.height = found ? found->height : 0;
}

void PageContainer::draw_background(litehtml::uint_ptr, const litehtml::background_paint& background) {
    // The clip is narrowed to the background's clip box for this call and restored at the end.
    const Rect savedClip = shapes_.clip();
    shapes_.setClip(intersect(savedClip, toRect(background.clip_box)));
    const Rect box = toRect(background.border_box);
    const CornerRadii radii = toRadii(background.border_radius);
    if (background.color.alpha > 0) {
        shapes_.fillBox(box, radii, toColour(background.color));
    }
    const Picture* found = background.image.empty() ? nullptr : picture(background.image, background.baseurl);
    if (found && found->texture) {
        // A background size of zero on an axis falls back to the picture's own size.
        const int tileWidth = background.image_size.width > 0 ? background.image_size.width : found->width;
        const int tileHeight = background.image_size.height > 0 ? background.image_size.height : found->height;
        if (tileWidth > 0 && tileHeight > 0) {
            const litehtml::position& area = background.clip_box;
            int startX = background.position_x;
            int endX = startX + tileWidth;
            int startY = background.position_y;
            int endY = startY + tileHeight;
            const bool repeatX = background.repeat == litehtml::background_repeat_repeat ||
                                 background.repeat == litehtml::background_repeat_repeat_x;
            const bool repeatY = background.repeat == litehtml::background_repeat_repeat ||
                                 background.repeat == litehtml::background_repeat_repeat_y;
            if (repeatX) {
                // Steps the first tile back to or past the clip box's edge: position 30 with
                // 20-pixel tiles and area.x 0 goes 30, 10, -10, and tiles then run to the area's
                // right edge.
                while (startX > area.x) {
                    startX -= tileWidth;
                }
                endX = area.x + area.width;
            }
            if (repeatY) {
                while (startY > area.y) {
                    startY -= tileHeight;
                }
                endY = area.y + area.height;
            }
            // Each tile draws the whole border box, rounded corners included, clipped to that
            // tile, so the corners cut the picture as they cut the colour.
            const Rect backgroundClip = shapes_.clip();
            for (int y = startY; y < endY; y += tileHeight) {
                for (int x = startX; x < endX; x += tileWidth) {
                    const Rect tile{static_cast<float>(x), static_cast<float>(y), static_cast<float>(tileWidth),
                                    static_cast<float>(tileHeight)};
                    shapes_.setClip(intersect(backgroundClip, tile));
                    shapes_.fillBox(box, radii, SDL_Color{255, 255, 255, 255}, TexturePlacement{found->texture, tile});
                }
            }
        }
    }
    shapes_.setClip(savedClip);
}

void PageContainer::draw_borders(litehtml::uint_ptr, const litehtml::borders& borders,
                                 const litehtml::position& position, bool) {
    const bool top = isDrawn(borders.top);
    const bool right = isDrawn(borders.right);
    const bool bottom = isDrawn(borders.bottom);
    const bool left = isDrawn(borders.left);
    if (!top && !right && !bottom && !left) {
        return;
    }
    const Rect outer = toRect(position);
    const CornerRadii radii = toRadii(borders.radius);
    const auto topWidth = static_cast<float>(top ? borders.top.width : 0);
    const auto rightWidth = static_cast<float>(right ? borders.right.width : 0);
    const auto bottomWidth = static_cast<float>(bottom ? borders.bottom.width : 0);
    const auto leftWidth = static_cast<float>(left ? borders.left.width : 0);
    const Rect inner{outer.x + leftWidth, outer.y + topWidth, outer.width - leftWidth - rightWidth,
                     outer.height - topWidth - bottomWidth};

    // The first drawn side, in top, right, bottom, left order, is what the others are compared
    // with.
    const auto& reference = top ? borders.top : (right ? borders.right : (bottom ? borders.bottom : borders.left));
    auto sameAsReference = [&reference](const litehtml::border& side, bool drawn) {
        return drawn && side.width == reference.width && side.color.red == reference.color.red &&
               side.color.green == reference.color.green && side.color.blue == reference.color.blue &&
               side.color.alpha == reference.color.alpha;
    };
    // Uniform needs all four sides drawn with equal width and colour; the style is not compared.
    const bool uniform = sameAsReference(borders.top, top) && sameAsReference(borders.right, right) &&
                         sameAsReference(borders.bottom, bottom) && sameAsReference(borders.left, left);
    if (radii.any() && uniform) {
        // Rounded and uniform: one ring between the outer rounded box and the inner one, whose
        // radii shrink by the side widths.
        shapes_.fillRing(outer, radii, inner, radii.shrunk(leftWidth, topWidth, rightWidth, bottomWidth),
                         toColour(reference.color));
        return;
    }
    // Square corners, or sides that differ: each side as its own band.
    if (top) {
        // Top and bottom bands span the full width; left and right fit between them, so no corner
        // is painted twice.
        shapes_.fillBox(Rect{outer.x, outer.y, outer.width, topWidth}, CornerRadii{}, toColour(borders.top.color));
    }
    if (bottom) {
        shapes_.fillBox(Rect{outer.x, outer.bottom() - bottomWidth, outer.width, bottomWidth}, CornerRadii{},
                        toColour(borders.bottom.color));
    }
    if (left) {
        shapes_.fillBox(Rect{outer.x, outer.y + topWidth, leftWidth, outer.height - topWidth - bottomWidth},
                        CornerRadii{}, toColour(borders.left.color));
    }
    if (right) {
        shapes_.fillBox(Rect{outer.right() - rightWidth, outer.y + topWidth, rightWidth,
                             outer.height - topWidth - bottomWidth},
                        CornerRadii{}, toColour(borders.right.color));
    }
}

void PageContainer::set_cursor(const litehtml::tchar_t* cursor) {
    if (cursorSink_) {
        // A null cursor is passed on as empty text.
        cursorSink_(cursor ? cursor : "");
    }
}

void PageContainer::transform_text(litehtml::tstring& text, litehtml::text_transform transform) {
    // ASCII only: the page's own texts are ASCII, and other scripts have no simple case mapping.
    for (char& character : text) {
        const auto byte = static_cast<unsigned char>(character);
        // Bytes of multi-byte UTF-8 sequences are left as they are; capitalize and any other
        // transform change nothing.
        if (byte >= 0x80) {
            continue;
        }
        if (transform == litehtml::text_transform_uppercase) {
            character = static_cast<char>(std::toupper(byte));
        } else if (transform == litehtml::text_transform_lowercase) {
            character = static_cast<char>(std::tolower(byte));
        }
    }
}

void PageContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseUrl) {
    const std::string path = resolvePath(url, baseUrl);
    // A missing or unreadable sheet leaves empty text after a warning, so the page renders without
    // it.
    text.clear();
    if (!loadText_ || !loadText_(path, text)) {
        diag::logWarn("Page style sheet '{}' could not be loaded", path);
        text.clear();
    }
    // Later references in the sheet resolve against the sheet's own folder.
    baseUrl = path;
}

void PageContainer::set_clip(const litehtml::position& position, const litehtml::border_radiuses&, bool validX,
                             bool validY) {
    Rect clip = toRect(position);
    // An axis litehtml marks as not clipped spans the whole page, so only a valid axis narrows the
    // clip; the corner radii are ignored.
    if (!validX) {
        clip.x = 0;
        clip.width = static_cast<float>(width_);
    }
    if (!validY) {
        clip.y = 0;
        clip.height = static_cast<float>(height_);
    }
    clips_.push_back(clip);
    applyClip();
}

void PageContainer::del_clip() {
    // An extra call with an empty stack is tolerated, and the clip is reapplied either way.
    if (!clips_.empty()) {
        clips_.pop_back();
    }
    applyClip();
}

void PageContainer::get_client_rect(litehtml::position& client) const {
    client = litehtml::position(0, 0, width_, height_);
}

void PageContainer::get_media_features(litehtml::media_features& media) const {
    media.type = litehtml::media_type_screen;
    // The page size is reported as the device size too, with fixed colour depth and 96 dpi,
    // whatever the pixel scale.
    media.width = media.device_width = width_;
    media.height = media.device_height = height_;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
}

void PageContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
    // Always English with no culture, whatever the player's language.
    language = "en";
    culture.clear();
}

}  // namespace quenra::render
