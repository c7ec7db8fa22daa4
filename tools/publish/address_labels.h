// The address-aware step of a patch of an x86-64 program (the KVPATCH4
// form of integrity/binary_patch.h): each address field of the old file's
// code written as the address it names, each of the new file's as the
// label of its target, where a target that matches one of the old file's
// takes that old address as its label. Code a rebuild moved then reads
// alike in both files, and the differ (unchanged) finds little to record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "integrity/x86_fields.h"

namespace kuvaro::publish {

// An address field as the maker finds it: where, the address of its
// instruction's end (0 for a word of a table), and the address it names.
struct AddressField {
    std::uint64_t offset;
    std::uint32_t end;
    std::uint32_t target;
};

// The code ranges of an x86-64 PE file (its executable sections, as they
// lie in the file); false for any other file.
bool PeCodeRanges(const std::string& file, std::vector<CodeRange>& ranges);

// The address tables of an x86-64 PE file: its function table (.pdata),
// where it lies in the file; false for a file that is no such program.
bool PeAddressTables(const std::string& file, std::vector<CodeRange>& tables);

// Every address field of `file`'s code ranges and tables, in the file's order.
std::vector<AddressField> FindAddressFields(const std::string& file, const std::vector<CodeRange>& ranges);

// Where the differ aligned a stretch of the new file with the old.
struct Alignment {
    std::int64_t oldAt;
    std::int64_t newAt;
    std::int64_t length;
};

// The pair with its fields relabelled, and what the applier needs to undo
// it: the transform block's bytes before they are compressed.
struct LabelledPair {
    std::string old;
    std::string result;
    std::string block;
    std::size_t oldFields = 0;
    std::size_t newFields = 0;
    std::size_t labels = 0;  // entries of the table
};

// The pair relabelled in `pairs`: its code fields, then, where the new
// file has a function table, also that table (which pays where most
// functions stayed, and costs where many are new), both from the same
// votes and with the same old side. False when either file is no x86-64
// PE, has more fields than an applier holds (kMaxPatchAddressFields), or
// both have the same code at the same places; `align` gives the differ's
// alignments of two files.
bool LabelAddresses(const std::string& old, const std::string& result,
                    bool (*align)(const std::string&, const std::string&, std::vector<Alignment>&),
                    std::vector<LabelledPair>& pairs);

}  // namespace kuvaro::publish
