// Break: walks the database directory of a loaded image and writes every
// database back out as a database file in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/database_image.h"
#include "format/lists.h"
#include "format/reader.h"
#include "ops/break.h"
#include "ops/operations.h"

namespace {

int cannotWrite(const std::string& fileName, Diagnostics& diag) {
    diag.report("\nERROR: while writing to output file '%s'", fileName.c_str());
    return 1;
}

// Opens the file of the database for writing from its start.
// The name is opened without following a symbolic link and without emptying
// what it holds; only once it proves to be a regular file (or a new one)
// that this break has not written before is it emptied. A pipe without a
// reader is refused at once rather than waited for.
int openDatabaseFile(const Rom& rom, uint32_t databaseIndex, const std::string& fileName, WrittenFiles& written,
                     std::FILE*& file, Diagnostics& diag) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        return cannotWrite(fileName, diag);
    }
    const auto [earlier, isNew] =
        written.try_emplace({uint64_t(status.st_dev), uint64_t(status.st_ino)}, databaseIndex);
    if (!isNew) {
        ::close(fd);
        const Database& database = rom.databases[databaseIndex];
        const Database& earlierDatabase = rom.databases[earlier->second];
        diag.report("\nERROR: database \"%.*s\" at 0x%08lX would overwrite '%s', written for database \"%.*s\" at "
                    "0x%08lX",
                    int(database.name.size()), database.name.data(), (unsigned long)database.header.at,
                    fileName.c_str(), int(earlierDatabase.name.size()), earlierDatabase.name.data(),
                    (unsigned long)earlierDatabase.header.at);
        return 1;
    }
    file = ftruncate(fd, 0) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        ::close(fd);
        return cannotWrite(fileName, diag);
    }
    return 0;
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
    std::FILE* file = nullptr;
    if (openDatabaseFile(rom, uint32_t(entry.database), fileName, written, file, diag)) return 1;
    diag.report("\nWriting out database: \"%s\"...", fileName.c_str());
    bool complete = writeDatabaseImage(file, rom.bytes, measured);
    if (std::fclose(file) != 0) complete = false;
    return complete ? 0 : cannotWrite(fileName, diag);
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
