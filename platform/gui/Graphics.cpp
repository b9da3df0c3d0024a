/*
 * Defines the destructor once, out of line, for the otherwise abstract class.
 */
#include "Graphics.h"

Graphics::~Graphics() = default;
