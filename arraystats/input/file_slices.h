// Reading the elements of a large regular file on SLICES threads:
// what is left of the file is cut into one slice per thread at blanks,
// and each thread reads its slice a window at a time with pread and
// parses it into chunks of its own.  The slices' counts, in slice order,
// then give every element its position, so a refusal names the same
// element as reading from the front would.
#ifndef ARRAYSTATS_FILE_SLICES_H
#define ARRAYSTATS_FILE_SLICES_H

#include <cstddef>

#include "chunks.h"
#include "reader.h"

// Threads, one slice each: as many as the workers that reduce the array.
const int SLICES = 4;

// Smaller inputs are read as fast by the plain reader, without threads;
// and what one pread of a slicing thread asks for.  Fixed for the tool;
// tests lower them to put slice and window edges everywhere in small
// inputs.  Written only while no file is being read.
extern long long sliced_min_bytes;
extern size_t sliced_min_elements;
extern size_t slice_window_bytes;
// How many elements the slices may hold beyond the count: a later slice
// cannot know whether its elements are needed at all until the earlier
// ones end, as when the file holds many more than the count asks for.
// Tests lower it to make slices wait and drop their elements often.
extern size_t slice_slack_elements;
// How many times a slice has dropped the elements it held, since the
// program started: written by the slicing threads while holding their
// lock, read by tests once no file is being read.
extern size_t slice_drops;

// When in reads a regular file with at least sliced_min_bytes left and
// wanted is at least sliced_min_elements, appends elements to chunks until
// it holds wanted, one fails, or only a tail is left that the plain reader
// must finish (the text after the file's last blank, or a window's worth
// without a blank); then in goes on right after the last byte used.
// *status is READ_NUMBER in the first and last case, otherwise that of the
// failing element (READ_ERROR with in->error set when a pread failed).
// Does nothing, with READ_NUMBER, for other inputs.  Returns null, or the
// name of the call that failed.
const char* read_file_slices(input_reader* in, size_t wanted, element_chunks* chunks,
                             read_status* status);

#endif
