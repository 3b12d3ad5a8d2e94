// The writer of documents as they are visited, under the name it had while
// info alone used it; its home is ops/json_writer.h, shared by every
// operation that writes a document.
#pragma once

#include "ops/json_writer.h"
