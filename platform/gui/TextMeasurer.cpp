/*
 * Gives the abstract measurer its virtual destructor, defined out of line.
 */
#include "TextMeasurer.h"

TextMeasurer::~TextMeasurer() = default;
