// File: contract/typescript.h
//
// render_bindings() writes the front end's bindings module from the
// contract: every exported type (name order) as a TypeScript type with its
// documentation and declaration site, `commands` (one function per command
// in lower camel case, positional arguments, invoking with the table's keys,
// rejections passed on unchanged) and `events` (one key per event with
// listen, once, emit and the window-bound form). The module imports the
// shell façade from "./shell". Deterministic: the same contract gives the
// same bytes.
#pragma once

#include <string>

#include "contract/contract.h"

namespace zr::contract {

std::string render_bindings(const Contract& contract);

// "JobProgressEvent" -> "jobProgressEvent".
std::string lower_first(std::string_view name);

}  // namespace zr::contract
