#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <litehtml/litehtml.h>

#include "render/render_interface.h"
#include "render/shape_builder.h"
#include "render/text_renderer.h"

// The bridge litehtml draws through: backgrounds, borders, rounded corners, pictures and text
// become canvas calls. Style sheets and the page's own pictures come through `loadText`; other
// pictures (the image cache) are read from disk by the canvas. Main thread only.
namespace quenra::render {

class PageContainer : public litehtml::document_container {
public:
    // Reads a page resource (style sheet or picture) by its full path; false when it does not exist.
    using TextLoader = std::function<bool(const std::string& path, std::string& text)>;
    // Told the CSS cursor name litehtml wants ("pointer", "auto", ...).
    using CursorSink = std::function<void(const std::string& cursor)>;

    // `baseFolder` ends with '/' and resolves relative references ("resources/ui/").
    PageContainer(RenderInterface& canvas, FontFaceBytes faces, std::string baseFolder, TextLoader loadText,
                  int width, int height);
    ~PageContainer();

    void setCursorSink(CursorSink sink) { cursorSink_ = std::move(sink); }

    // Only shapes inside this rectangle are drawn (the part of the page being repainted).
    void setPaintClip(const Rect& clip);

    // The width of text in the font litehtml chose for an element (for the caret).
    int measureText(litehtml::uint_ptr font, const std::string& text) { return text_width(text.c_str(), font); }
    TextRenderer& textRenderer() { return text_; }

    // Resolves a picture or style sheet reference against the page folder.
    std::string resolvePath(const std::string& source, const std::string& baseUrl) const;

    // litehtml::document_container
    litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics* metrics) override;
    void delete_font(litehtml::uint_ptr font) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& position) override;
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override { return "Inter"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t* source, const litehtml::tchar_t* baseUrl, bool redrawOnReady) override;
    void get_image_size(const litehtml::tchar_t* source, const litehtml::tchar_t* baseUrl,
                        litehtml::size& size) override;
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& background) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& position,
                      bool root) override;
    void set_caption(const litehtml::tchar_t*) override {}
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t* cursor) override;
    void transform_text(litehtml::tstring& text, litehtml::text_transform transform) override;
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseUrl) override;
    void set_clip(const litehtml::position& position, const litehtml::border_radiuses& radii, bool validX,
                  bool validY) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override;
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                      const std::shared_ptr<litehtml::document>&) override {
        return nullptr;
    }
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

private:
    struct Font {
        TTF_Font* face = nullptr;
        unsigned int decoration = 0;
        int ascent = 0;
    };
    // One version of a picture file on disk; embedded pictures have none.
    struct FileStamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type writeTime{};
        bool operator==(const FileStamp&) const = default;
    };
    struct Picture {
        TextureHandle texture = 0;
        int width = 0;
        int height = 0;
        std::optional<FileStamp> stamp;  // of the file the texture was made from
    };
    static std::optional<FileStamp> stampOf(const std::string& path);

    void applyClip();
    const Picture* picture(const std::string& source, const std::string& baseUrl) const;

    RenderInterface& canvas_;
    TextRenderer text_;
    ShapeBuilder shapes_;
    std::string baseFolder_;
    TextLoader loadText_;
    CursorSink cursorSink_;
    int width_;
    int height_;
    Rect paintClip_;
    std::vector<Rect> clips_;
    std::map<std::string, Picture> pictures_;
};

}  // namespace quenra::render
