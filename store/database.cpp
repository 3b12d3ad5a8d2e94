// placeholder until the database formats land
#include "store/store.h"
void swapRecordListHeader(RecordListHeader&) {}
void swapDatabaseHeader(DatabaseFileHeader&) {}
int parseDatabaseFile(const uint8_t*, uint32_t, const char*, DatabaseFile&) { return 1; }
