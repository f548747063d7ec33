// File: contract/described.h
//
// What a record's header needs to declare the description the front-end
// contract exports for it, beside the record itself:
//
//   const contract::TypeDesc& describe(const JobProgress*);
//
// The definition sits beside the record's JSON writer (ZR_DESCRIBE,
// contract/describe.h); the contract finds it by the record's type
// (contract::described<T>(), TypeCollection::reference<T>()).
#pragma once

namespace zr::contract {
struct TypeDesc;
}
