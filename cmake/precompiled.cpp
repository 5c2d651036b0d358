// The source of the precompiled-header anchors (cmake/ZelvoHelpers.cmake):
// each anchor compiles its group of headers once; the targets of its kind
// reuse the result.
