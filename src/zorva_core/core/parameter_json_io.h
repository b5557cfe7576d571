// parameter_json_io.h - JSON text (engine options) merged into a parameter
// tree.
//
// The root value must be an object; it stands for the tree itself. Members
// become parameters (true/false BOOL, integers INT64, other numbers FP64,
// strings STRING, arrays of only integers INT64 arrays, arrays of only other
// numbers FP64 arrays) or subtrees (objects, get-or-create), all added with
// add mode 0, so a repeated key keeps its last value and repeated objects
// merge. Null members add nothing. Keys are cut to 63 characters; an empty
// key, a key with '/', an empty, mixed or nested array, an object, string,
// boolean or null inside an array, and nesting deeper than 64 objects and
// arrays fail the parse. Comments, trailing commas, NaN and Infinity are not
// JSON here, and neither is a number too large for a double. The tree is not
// cleared first; after a failure it keeps what was added before the failing
// place.
#ifndef ZORVA_CORE_CORE_PARAMETER_JSON_IO_H
#define ZORVA_CORE_CORE_PARAMETER_JSON_IO_H

#include "zorva_core/core/return_codes.h"

class mlParameterTree;

// Deepest nesting of objects and arrays a JSON text may have; the reader
// recurses once per level, so this bounds its stack use on hostile text.
constexpr unsigned kJsonMaxNestingDepth = 64;

// Parses the zero-terminated text into `tree`: 0, or 13 with an error entry
// ("No JSON string specified." for a null text, "JSON string parsing error at
// offset %u." for any refusal). Callers use mlParameterTree::ReadFromJSONstring,
// which also refuses a locked tree.
mlReturnCode _ReadParameterTreeFromJSONstring(const char* text, mlParameterTree* tree);

#endif  // ZORVA_CORE_CORE_PARAMETER_JSON_IO_H
