/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include "ListSource.h"

ListSource::~ListSource() = default;
