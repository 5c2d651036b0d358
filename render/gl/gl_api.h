// OpenGL 3.3 core entry points, linked directly from libOpenGL (glvnd
// exports every core function; the current context's vendor library
// answers).
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
