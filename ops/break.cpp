// Break: walks the database directory of a loaded image and writes every
// database back out as a database file in the current directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/database_image.h"
#include "format/lists.h"
#include "format/output_file.h"
#include "format/reader.h"
#include "format/text.h"
#include "ops/break.h"
#include "ops/operations.h"

namespace {

// The device and inode number of the file under `fileName`, when a regular
// file is there.
bool fileIdentity(const std::string& fileName, std::pair<uint64_t, uint64_t>& identity) {
    struct stat status;
    if (lstat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
    return true;
}

// Refuses a name that holds what is not a file nor a link (a directory, a
// pipe, a device) and a name under which this break has written a file
// already.
int checkName(const Rom& rom, uint32_t databaseIndex, const std::string& fileName, const WrittenFiles& written,
              Diagnostics& diag) {
    struct stat status;
    if (lstat(fileName.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        diag.report("\nERROR: while writing to output file '%s'", escapedText(fileName).c_str());
        return 1;
    }
    std::pair<uint64_t, uint64_t> identity;
    if (!fileIdentity(fileName, identity)) return 0;
    const auto earlier = written.find(identity);
    if (earlier == written.end()) return 0;
    const Database& database = rom.databases[databaseIndex];
    const Database& earlierDatabase = rom.databases[earlier->second];
    diag.report("\nERROR: database \"%s\" at 0x%08lX would overwrite '%s', written for database \"%s\" at 0x%08lX",
                escapedText(database.name).c_str(), (unsigned long)database.header.at, escapedText(fileName).c_str(),
                escapedText(earlierDatabase.name).c_str(), (unsigned long)earlierDatabase.header.at);
    return 1;
}

}  // namespace

int writeDatabaseFile(const Rom& rom, const DirectoryEntry& entry, bool noSpaces, WrittenFiles& written,
                      Diagnostics& diag) {
    // Everything the file will hold is checked and measured before the file
    // is created, so a malformed database leaves no partial file behind.
    const Database* database = databaseOfEntry(rom, entry, diag);
    DatabaseImage measured;
    if (!database || databaseFileImage(rom, *database, measured, diag)) return 1;

    const std::string fileName = databaseFileName(*database, noSpaces);
    if (checkName(rom, uint32_t(entry.database), fileName, written, diag)) return 1;
    OutputFile file;
    if (file.open(fileName.c_str(), diag, LinkPolicy::replaceName)) return 1;
    diag.report("\nWriting out database: \"%s\"...", escapedText(fileName).c_str());
    const int status = writeDatabaseImage(file.stream(), rom.bytes, measured) ? 0 : 1;
    if (status != 0) {
        const int errnum = errno;
        diag.report("\nERROR: while writing to output file '%s'", escapedText(fileName).c_str());
        diag.reason(errnum);
    }
    if (int failed = file.finish(status, diag)) return failed;
    std::pair<uint64_t, uint64_t> identity;
    if (fileIdentity(fileName, identity)) written.try_emplace(identity, uint32_t(entry.database));
    return 0;
}

// The databases in directory order, list by list; a directory list that
// cannot be followed ends the break once the lists before it are written.
int breakImage(const Rom& rom, bool noSpaces, Diagnostics& diag) {
    int status = 0;
    if (rom.bytes.empty()) {
        diag.text("\nERROR: No image specified to break apart");
        status = 1;
    } else {
        WrittenFiles written;
        for (size_t i = 0; status == 0 && i < rom.directory.lists.size(); ++i)
            for (const DirectoryEntry& entry : rom.directoryEntriesOf(rom.lists[rom.directory.lists[i]]))
                if ((status = writeDatabaseFile(rom, entry, noSpaces, written, diag)) != 0) break;
        const ChainEnd& end = rom.directory.end;
        if (status == 0 && end.kind != ChainEnd::end)
            status = reportListFault(end.kind == ChainEnd::loop ? ListFault::loop : ListFault::outside,
                                     "database directory", end.at, diag);
    }
    if (status != 0) diag.report("\nERROR: %ld while performing break operation", long(status));
    return status;
}
