// Textures of the render interface: pictures from memory or from disk, generated
// pixels, and the OpenGL upload with its size limits.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include <SDL_opengl.h>
#include <stb/stb_image_resize.h>

#include <fmt/format.h>

#include "diag/log.h"
#include "render/picture_decoding.h"
#include "render/render_interface.h"
#include "util/text.h"

namespace quenra::render {
namespace {

// Empty files and files above 64 MiB are not read at all.
constexpr std::uintmax_t kMaximumImageFileBytes = 64ull * 1024 * 1024;

}  // namespace

// Returns the edge length to upload along one axis. With any size allowed it just caps at maximum;
// otherwise it takes the smallest power of two not below size, capped at the largest power of two
// within maximum. Example: size 300 and maximum 1000 give cap 512 and result 512; size 3000 also
// gives 512, so the picture is scaled down. Zero or negative input gives 0.
int fitTextureSize(int size, int maximum, bool nonPowerOfTwoSupported) {
    if (size <= 0 || maximum <= 0) {
        return 0;
    }
    if (nonPowerOfTwoSupported) {
        return std::min(size, maximum);
    }
    int largestAllowed = 1;
    while (largestAllowed <= maximum / 2) {
        largestAllowed *= 2;
    }
    int power = 1;
    while (power < size && power < largestAllowed) {
        power *= 2;
    }
    return power;
}

bool supportsNonPowerOfTwoTextures(const char* versionText, const char* extensionsText) {
    if (versionText) {
        int major = 0;
        bool haveDigits = false;
        // Reads the leading digits of the version string as the major version, so "2.1" gives 2
        // and "1.4" gives 1; the value is capped at 1000 so a long digit run cannot overflow.
        for (const char* p = versionText; *p >= '0' && *p <= '9'; ++p) {
            haveDigits = true;
            major = std::min(major * 10 + (*p - '0'), 1000);
        }
        if (haveDigits && major >= 2) {
            return true;
        }
    }
    // Below major version 2, support depends on the extension name appearing anywhere in the
    // extensions string.
    constexpr const char* kExtension = "GL_ARB_texture_non_power_of_two";
    return extensionsText && std::strlen(extensionsText) >= std::strlen(kExtension) &&
           std::strstr(extensionsText, kExtension) != nullptr;
}

std::vector<unsigned char> readImageFile(const std::string& source) {
    std::string_view text = source;
    if (text.starts_with("file:///")) {
        text.remove_prefix(7);  // the third slash starts the absolute path
    }
    std::vector<unsigned char> bytes;
    const auto path = util::pathFromUtf8(text);
    if (!path || path->empty()) {
        return bytes;
    }
    std::error_code error;
    // A missing path, a directory or any filesystem error ends with an empty result, which callers
    // treat as unreadable.
    if (!std::filesystem::is_regular_file(*path, error)) {
        return bytes;
    }
    const std::uintmax_t size = std::filesystem::file_size(*path, error);
    if (error || size == 0 || size > kMaximumImageFileBytes) {
        return bytes;
    }
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A short read empties the buffer instead of returning a truncated picture.
    if (file.gcount() != static_cast<std::streamsize>(size)) {
        bytes.clear();
    }
    return bytes;
}

namespace {

// Decodes `bytes` and uploads the pixels; `kind` and `name` label the log lines.
TextureHandle decodeAndUpload(RenderInterface& canvas, TextureDimensions& dimensions,
                              std::span<const unsigned char> bytes, std::string_view kind, std::string_view name,
                              std::string_view decodeFailureLevel) {
    DecodedPicture image;
    std::string reason;
    if (!decodePicture(bytes, image, reason)) {
        diag::logLine(decodeFailureLevel, fmt::format("Failed to decode {} '{}': {}", kind, name, reason));
        return 0;
    }
    // The decoded picture has four bytes per pixel, so the span covers width × height × 4 bytes.
    const TextureHandle texture = canvas.generateTexture(
        std::span<const unsigned char>(image.pixels, static_cast<std::size_t>(image.width) * image.height * 4),
        {image.width, image.height});
    // The dimensions are written even when the upload fails and 0 is returned.
    dimensions = {image.width, image.height};
    if (texture == 0) {
        diag::logError("Failed to upload {} '{}'", kind, name);
    }
    return texture;
}

}  // namespace

TextureHandle RenderInterface::loadTextureFromBytes(TextureDimensions& dimensions,
                                                    std::span<const unsigned char> bytes, std::string_view name) {
    // Byte counts beyond the range of int are refused along with empty input.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        diag::logError("Texture '{}' has an invalid size", name);
        return 0;
    }
    return decodeAndUpload(*this, dimensions, bytes, "texture", name, "ERROR");
}

TextureHandle RenderInterface::loadTexture(TextureDimensions& dimensions, const std::string& source) {
    const std::vector<unsigned char> bytes = readImageFile(source);
    if (bytes.empty()) {
        diag::logWarn("Unable to read image texture '{}'", source);
        return 0;
    }
    // A picture on disk came from the network: a bad one is expected now and then.
    return decodeAndUpload(*this, dimensions, bytes, "image texture", source, "WARN");
}

TextureHandle RenderInterface::generateTexture(std::span<const unsigned char> rgba, TextureDimensions dimensions) {
    if (dimensions.width <= 0 || dimensions.height <= 0) {
        return 0;
    }
    const auto needed = static_cast<std::size_t>(dimensions.width) * static_cast<std::size_t>(dimensions.height) * 4;
    // More bytes than needed are accepted and the extra is ignored; fewer are refused.
    if (rgba.size() < needed) {
        diag::logLine("ERROR", "The page generated a texture with insufficient source data");
        return 0;
    }
    return createTextureFromPixels(rgba.data(), dimensions.width, dimensions.height);
}

void RenderInterface::releaseTexture(TextureHandle texture) {
    // Handle 0 is the failure value throughout, so releasing it does nothing.
    if (texture == 0) {
        return;
    }
    textureSizes_.erase(texture);
    // With an SDL renderer the handle is the SDL_Texture pointer itself, and without one it is an
    // OpenGL texture name, matching how createTextureFromPixels made it.
    if (renderer_) {
        SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(texture));
        return;
    }
    const auto name = static_cast<GLuint>(texture);
    glDeleteTextures(1, &name);
}

TextureHandle RenderInterface::createTextureFromPixels(const unsigned char* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) {
        return 0;
    }
    if (!renderer_) {
        const TextureHandle texture = uploadOpenGLTexture(pixels, width, height);
        if (texture != 0) {
            // The recorded size is the requested one, even when uploadOpenGLTexture resized the
            // pixels.
            textureSizes_[texture] = {width, height};
        }
        return texture;
    }
    SDL_Texture* texture =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width, height);
    if (!texture) {
        return 0;
    }
    // The pitch of width × 4 requires tightly packed rows; linear scaling and alpha blending are
    // set here, and any failure destroys the texture.
    if (SDL_UpdateTexture(texture, nullptr, pixels, width * 4) != 0 ||
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear) != 0 ||
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND) != 0) {
        SDL_DestroyTexture(texture);
        return 0;
    }
    const auto handle = reinterpret_cast<TextureHandle>(texture);
    textureSizes_[handle] = {width, height};
    return handle;
}

TextureHandle RenderInterface::uploadOpenGLTexture(const unsigned char* pixels, int width, int height) {
    GLint maximum = 0;
    // The driver's largest texture edge; a zero or negative answer ends the upload.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
    if (maximum <= 0) {
        return 0;
    }
    const bool anySize = supportsNonPowerOfTwoTextures(reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                                                       reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    const int targetWidth = fitTextureSize(width, maximum, anySize);
    const int targetHeight = fitTextureSize(height, maximum, anySize);
    if (targetWidth <= 0 || targetHeight <= 0) {
        return 0;
    }
    std::vector<unsigned char> resized;
    const unsigned char* upload = pixels;
    // Example: a 300 × 200 picture without non-power-of-two support goes up as 512 × 256,
    // resampled by stb_image_resize.
    if (targetWidth != width || targetHeight != height) {
        resized.resize(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight) * 4);
        if (!stbir_resize_uint8(pixels, width, height, 0, resized.data(), targetWidth, targetHeight, 0, 4)) {
            return 0;
        }
        upload = resized.data();
        diag::logInfo("Resized UI texture {}x{} to {}x{} for OpenGL compatibility", width, height, targetWidth,
                      targetHeight);
    }
    // Stale errors are drained first, so the check after the upload sees only errors raised by
    // these calls.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) {
        return 0;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows of the upload have no padding, so the default four-byte row alignment is turned off.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, targetWidth, targetHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, upload);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // On an error the generated name is deleted and 0 returned, so no half-made texture reaches
    // the caller.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return 0;
    }
    // The GL name itself is the handle, which releaseTexture turns back into a GLuint.
    return name;
}

}  // namespace quenra::render
