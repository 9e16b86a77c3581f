#pragma once

#include <memory>

#include <SDL_opengl.h>

// The GLSL 1.20 program of the shader drawing path, with the OpenGL 2.0 entry points it needs
// fetched through SDL. Build with the window's context current.
namespace quenra::render {

class ShaderProgram {
public:
    // Null when an entry point is missing, a shader does not compile or the program does not link
    // (the compile and link logs are logged at WARN). Everything created on the way is deleted.
    static std::unique_ptr<ShaderProgram> build();
    ~ShaderProgram();

    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    // Binds the program and its uniforms for one draw.
    void use(float translateX, float translateY, float viewportWidth, float viewportHeight, bool useTexture) const;
    // Points attributes 0, 1, 2 at interleaved 20-byte vertices in client memory.
    void enableVertexArrays(const void* vertices) const;
    void disableVertexArrays() const;
    void release() const;

    PFNGLACTIVETEXTUREPROC activeTexture = nullptr;

private:
    ShaderProgram() = default;
    bool loadEntryPoints();
    GLuint compileShader(GLenum stage, const char* source, const char* label) const;

    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShaderCall = nullptr;
    PFNGLGETSHADERIVPROC getShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLBINDATTRIBLOCATIONPROC bindAttribLocation = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC getProgramInfoLog = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
    PFNGLUSEPROGRAMPROC useProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC getUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC uniform1i = nullptr;
    PFNGLUNIFORM2FPROC uniform2f = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC enableVertexAttribArray = nullptr;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC disableVertexAttribArray = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC vertexAttribPointer = nullptr;

    GLuint program_ = 0;
    GLint translationLocation_ = -1;
    GLint viewportSizeLocation_ = -1;
    GLint textureSamplerLocation_ = -1;
    GLint useTextureLocation_ = -1;
};

}  // namespace quenra::render
