/*
 * Builds and drives the GLSL program for the shader drawing path. build fetches each OpenGL entry
 * point through SDL, compiles both embedded shaders, binds three attribute slots, links and looks
 * up four uniforms, deleting what it made when a step fails. For each draw, use binds the program
 * and its uniforms and enableVertexArrays points the attributes at the vertices;
 * disableVertexArrays and release then undo that. The 20-byte vertex layout, the attribute slots 0
 * to 2 and the uniform names must agree between the shader sources, build and enableVertexArrays.
 */
#include "render/shader_program.h"

#include <algorithm>
#include <string>
#include <vector>

#include <SDL.h>

#include "diag/log.h"

namespace quenra::render {
namespace {

// Maps logical pixels to clip space with the origin at top left and y growing downward: in an 800
// x 600 viewport, (0, 0) lands at (-1, 1) and (400, 300) at the centre (0, 0).
constexpr const char* kVertexShader = R"(#version 120
attribute vec2 vertex_position;
attribute vec4 vertex_colour;
attribute vec2 vertex_tex_coord;
uniform vec2 translation;
uniform vec2 viewport_size;
varying vec4 fragment_colour;
varying vec2 fragment_tex_coord;
void main() {
    vec2 position = vertex_position + translation;
    gl_Position = vec4(position.x * 2.0 / viewport_size.x - 1.0, 1.0 - position.y * 2.0 / viewport_size.y, 0.0, 1.0);
    fragment_colour = vertex_colour;
    fragment_tex_coord = vertex_tex_coord;
}
)";

// Plain geometry takes the vertex colour alone; with use_texture set it is multiplied by the
// texel, so white vertices show the texture unchanged and their alpha fades it.
constexpr const char* kFragmentShader = R"(#version 120
uniform sampler2D texture_sampler;
uniform int use_texture;
varying vec4 fragment_colour;
varying vec2 fragment_tex_coord;
void main() {
    vec4 colour = fragment_colour;
    if (use_texture != 0) {
        colour *= texture2D(texture_sampler, fragment_tex_coord);
    }
    gl_FragColor = colour;
}
)";

// Casts SDL's untyped lookup to the entry point's own pointer type; the answer is whether the
// runtime offered that name.
template <typename Function>
bool fetch(Function& target, const char* name) {
    target = reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
    return target != nullptr;
}

}  // namespace

bool ShaderProgram::loadEntryPoints() {
    // The chain stops at the first missing entry point, so every later pointer stays null and
    // build gives up.
    return fetch(createShader, "glCreateShader") && fetch(shaderSource, "glShaderSource") &&
           fetch(compileShaderCall, "glCompileShader") && fetch(getShaderiv, "glGetShaderiv") &&
           fetch(getShaderInfoLog, "glGetShaderInfoLog") && fetch(deleteShader, "glDeleteShader") &&
           fetch(createProgram, "glCreateProgram") && fetch(attachShader, "glAttachShader") &&
           fetch(bindAttribLocation, "glBindAttribLocation") && fetch(linkProgram, "glLinkProgram") &&
           fetch(getProgramiv, "glGetProgramiv") && fetch(getProgramInfoLog, "glGetProgramInfoLog") &&
           fetch(deleteProgram, "glDeleteProgram") && fetch(useProgram, "glUseProgram") &&
           fetch(getUniformLocation, "glGetUniformLocation") && fetch(uniform1i, "glUniform1i") &&
           fetch(uniform2f, "glUniform2f") && fetch(enableVertexAttribArray, "glEnableVertexAttribArray") &&
           fetch(disableVertexAttribArray, "glDisableVertexAttribArray") &&
           fetch(vertexAttribPointer, "glVertexAttribPointer") && fetch(activeTexture, "glActiveTexture");
}

GLuint ShaderProgram::compileShader(GLenum stage, const char* source, const char* label) const {
    const GLuint shader = createShader(stage);
    if (shader == 0) {
        return 0;
    }
    shaderSource(shader, 1, &source, nullptr);
    compileShaderCall(shader);
    GLint status = 0;
    getShaderiv(shader, GL_COMPILE_STATUS, &status);
    // GL_TRUE is 1, so any other status counts as failure.
    if (status != 1) {
        GLint length = 0;
        getShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one byte, so a driver that reports no log length still yields a terminated
        // empty string to log.
        std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)), '\0');
        getShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        diag::logWarn("{} shader compilation failed: {}", label, std::string(log.data()));
        deleteShader(shader);
        return 0;
    }
    return shader;
}

std::unique_ptr<ShaderProgram> ShaderProgram::build() {
    std::unique_ptr<ShaderProgram> program(new ShaderProgram());
    if (!program->loadEntryPoints()) {
        return nullptr;
    }
    const GLuint vertex = program->compileShader(GL_VERTEX_SHADER, kVertexShader, "OpenGL vertex");
    const GLuint fragment = program->compileShader(GL_FRAGMENT_SHADER, kFragmentShader, "OpenGL fragment");
    // Either shader may have compiled on its own; only one that exists is deleted.
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0) {
            program->deleteShader(vertex);
        }
        if (fragment != 0) {
            program->deleteShader(fragment);
        }
        return nullptr;
    }
    const GLuint name = program->createProgram();
    if (name == 0) {
        program->deleteShader(vertex);
        program->deleteShader(fragment);
        return nullptr;
    }
    program->attachShader(name, vertex);
    program->attachShader(name, fragment);
    // Slots must be bound before linking to take effect, and they must match the slots
    // enableVertexArrays fills.
    program->bindAttribLocation(name, 0, "vertex_position");
    program->bindAttribLocation(name, 1, "vertex_colour");
    program->bindAttribLocation(name, 2, "vertex_tex_coord");
    program->linkProgram(name);
    // After linking the shaders are not needed here; deleting attached shaders only marks them,
    // and they go with the program.
    program->deleteShader(vertex);
    program->deleteShader(fragment);

    GLint status = 0;
    program->getProgramiv(name, GL_LINK_STATUS, &status);
    if (status != 1) {
        GLint length = 0;
        program->getProgramiv(name, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)), '\0');
        program->getProgramInfoLog(name, static_cast<GLsizei>(log.size()), nullptr, log.data());
        diag::logWarn("OpenGL shader program linking failed: {}", std::string(log.data()));
        program->deleteProgram(name);
        return nullptr;
    }
    program->program_ = name;
    program->translationLocation_ = program->getUniformLocation(name, "translation");
    program->viewportSizeLocation_ = program->getUniformLocation(name, "viewport_size");
    program->textureSamplerLocation_ = program->getUniformLocation(name, "texture_sampler");
    program->useTextureLocation_ = program->getUniformLocation(name, "use_texture");
    // A location of -1 means the linked program lacks that uniform, and use sets all four on every
    // draw.
    if (program->translationLocation_ < 0 || program->viewportSizeLocation_ < 0 ||
        program->textureSamplerLocation_ < 0 || program->useTextureLocation_ < 0) {
        return nullptr;  // the destructor deletes the program
    }
    return program;
}

ShaderProgram::~ShaderProgram() {
    // deleteProgram is null when loading entry points failed, and program_ stays 0 until linking
    // succeeded.
    if (program_ != 0 && deleteProgram) {
        deleteProgram(program_);
    }
}

void ShaderProgram::use(float translateX, float translateY, float viewportWidth, float viewportHeight,
                        bool useTexture) const {
    useProgram(program_);
    uniform2f(translationLocation_, translateX, translateY);
    uniform2f(viewportSizeLocation_, viewportWidth, viewportHeight);
    // Unit 0 is made active and the sampler reads from it, so a texture bound after this call is
    // the one sampled.
    activeTexture(GL_TEXTURE0);
    uniform1i(textureSamplerLocation_, 0);
    uniform1i(useTextureLocation_, useTexture ? 1 : 0);
}

void ShaderProgram::enableVertexArrays(const void* vertices) const {
    const auto* bytes = static_cast<const unsigned char*>(vertices);
    enableVertexAttribArray(0);
    enableVertexAttribArray(1);
    enableVertexAttribArray(2);
    // Offsets follow Vertex: x and y at 0, the four colour bytes at 8, u and v at 12, stride 20;
    // colour is normalised, so 255 reads as 1.0.
    vertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 20, bytes);
    vertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, bytes + 8);
    vertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 20, bytes + 12);
}

void ShaderProgram::disableVertexArrays() const {
    disableVertexAttribArray(2);
    disableVertexAttribArray(1);
    disableVertexAttribArray(0);
}

// Program 0 returns drawing to the fixed pipeline.
void ShaderProgram::release() const { useProgram(0); }

}  // namespace quenra::render
