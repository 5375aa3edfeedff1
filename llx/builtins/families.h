// The Register functions of the builtin families; table.cpp calls each of them once.
#pragma once

#include "llx/builtins/builtins.h"

namespace llx::builtins {

// list_access.cpp: list elements, counts, quantifiers, sample and the block functions of lists.
void RegisterListAccess(BoundTable& t);
// list_transforms.cpp: flat, reverse, join and the set functions of lists.
void RegisterListTransforms(BoundTable& t);

// equality_ops.cpp: "==" and "!=" of the simple kinds. The string kind's rows are separate: the
// start-up parity check wants each of them on the dict kind too.
void RegisterEqualityOps(BoundTable& t);
void RegisterStringEqualityOps(BoundTable& t);
// ordering_ops.cpp: "<", "<=", ">", ">=" of strings, numbers and times.
void RegisterOrderingOps(BoundTable& t);
void RegisterStringOrderingOps(BoundTable& t);
// arithmetic_ops.cpp: "+", "-", "*", "/" of numbers and times.
void RegisterArithmeticOps(BoundTable& t);
// logical_ops.cpp: "&&" and "||" of the simple kinds, lists and maps.
void RegisterLogicalOps(BoundTable& t);
void RegisterStringLogicalOps(BoundTable& t);
// string_methods.cpp: case methods, length, lines, split and trim of strings.
void RegisterStringMethods(BoundTable& t);
// string_methods.cpp: "contains", "in", "notIn", "find" and "+" of strings. Their dict
// counterparts live with the dict quantifier, set and arithmetic rows.
void RegisterStringMatchOps(BoundTable& t);
// string_slices.cpp: "==" of string slices.
void RegisterStringSlices(BoundTable& t);
// dict_access.cpp: indexing, first, last, length, inRange, empty tests, "{}", keys, values and the
// text methods of dict values.
void RegisterDictAccess(BoundTable& t);
// list_equality.cpp: two lists by "==", "!=", "+", "-", and the list operator rows' compile hooks.
void RegisterListEquality(BoundTable& t);
// list_compare.cpp: a typed list and a single value by "==" and "!=", in both orders; the list
// rows with null and empty. The string kind's rows are separate (they need dict counterparts).
void RegisterListCompare(BoundTable& t);
void RegisterStringListCompare(BoundTable& t);
// map_functions.cpp: indexing, length, filters, sample, quantifiers, keys and values of maps.
void RegisterMapFunctions(BoundTable& t);
// list_logical.cpp: "&&" and "||" between lists and maps.
void RegisterListLogical(BoundTable& t);
// resource_lists.cpp: where, $whereNot, sample, map, length of list resources; parse.date/.duration.
void RegisterResourceLists(BoundTable& t);
// version_ops.cpp: the version kind's rows; the string and dict rows with a version argument.
void RegisterVersionOps(BoundTable& t);
void RegisterVersionOperandOps(BoundTable& t);
// ip_ops.cpp: the ip kind's rows; the string and dict rows with an ip argument.
void RegisterIPOps(BoundTable& t);
void RegisterIPOperandOps(BoundTable& t);
// dict_filter.cpp: where, $whereNot, sample and recurse of dict values.
void RegisterDictFilter(BoundTable& t);
// dict_sets.cpp: quantifiers, map, flat, set functions, contains, in, notIn and find of dict values.
void RegisterDictSets(BoundTable& t);
// dict_equality.cpp, dict_ordering.cpp, dict_logical.cpp, dict_arithmetic.cpp: "==", "<", "&&",
// "+" and the rest with a dict value on either side.
void RegisterDictEqualityOps(BoundTable& t);
void RegisterDictOrderingOps(BoundTable& t);
void RegisterDictLogicalOps(BoundTable& t);
void RegisterDictArithmeticOps(BoundTable& t);
// range_tests.cpp: "inRange" of ints and floats; the string kind's row is separate (parity check).
void RegisterRangeTests(BoundTable& t);
void RegisterStringRangeTests(BoundTable& t);
// time_methods.cpp: "seconds", "minutes", "hours", "days", "unix" and "inRange" of times.
void RegisterTimeMethods(BoundTable& t);

}  // namespace llx::builtins
