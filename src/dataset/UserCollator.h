// The collator of the user's locale, as the data set's locale comparison uses it. Internal to
// src/dataset: the comparators and the data views' sort keys must collate alike.
#pragma once

#include <memory>

#include <unicode/coll.h>

// A new collator of the process locale at tertiary strength (the root locale when the process locale
// has none); null when ICU cannot make one.
std::unique_ptr<icu::Collator> CreateUserCollator();
