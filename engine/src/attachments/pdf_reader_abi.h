#pragma once
// The one function of the PDF reader module (engine/modules/pdf_reader.cpp), a small shared
// library around poppler that the engine carries inside its executable and opens at the first
// PDF attachment: most commands never read a PDF, and poppler with its two dozen libraries is
// a large part of what the loader would otherwise map and relocate at every start. Plain C
// types only, so the module and the engine share no C++ object across the boundary.

#include <stddef.h>

extern "C" {

// Called with each page's text (UTF-8), in page order; returns 0 to stop reading pages.
typedef int (*corvane_pdf_page_fn)(void* context, const char* utf8, size_t size);

// Reads the document in `bytes` and hands its pages to `page`. Returns null when the document
// was read, or a fixed text naming why not ("the document could not be read", …).
typedef const char* (*corvane_pdf_read_pages_fn)(const char* bytes, size_t size, void* context,
                                                   corvane_pdf_page_fn page);

}

// The name the module exports its function under; a changed signature takes a new name.
inline constexpr const char* kPdfReadPagesSymbol = "corvane_pdf_read_pages_v1";
