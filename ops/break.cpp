// Break: walks the database directory of a loaded image and writes every
// database back out as a database file in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/database.h"
#include "format/database_image.h"
#include "format/lists.h"
#include "ops/break.h"
#include "ops/operations.h"

namespace {

int cannotWrite(const std::string& fileName, Diagnostics& diag) {
    diag.report("\nERROR: while writing to output file '%s'", fileName.c_str());
    return 1;
}

// Opens the file of the database at `headerPos` for writing from its start.
// The name is opened without following a symbolic link and without emptying
// what it holds; only once it proves to be a regular file (or a new one)
// that this break has not written before is it emptied. A pipe without a
// reader is refused at once rather than waited for.
int openDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos,
                     const std::string& fileName, WrittenFiles& written, std::FILE*& file, Diagnostics& diag) {
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        return cannotWrite(fileName, diag);
    }
    const auto [earlier, isNew] = written.try_emplace({uint64_t(status.st_dev), uint64_t(status.st_ino)}, headerPos);
    if (!isNew) {
        ::close(fd);
        const uint8_t* name = image.data.data() + headerPos + kDbName;
        const uint8_t* earlierName = image.data.data() + earlier->second + kDbName;
        diag.report("\nERROR: database \"%.*s\" at 0x%08lX would overwrite '%s', written for database \"%.*s\" at "
                    "0x%08lX",
                    int(textFieldLength(name)), reinterpret_cast<const char*>(name),
                    (unsigned long)cardOffsetOf(settings.romBlockOffset, headerPos), fileName.c_str(),
                    int(textFieldLength(earlierName)), reinterpret_cast<const char*>(earlierName),
                    (unsigned long)cardOffsetOf(settings.romBlockOffset, earlier->second));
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

int writeDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, WrittenFiles& written,
                      Diagnostics& diag) {
    // Everything the file will hold is checked and measured before the file
    // is created, so a malformed database leaves no partial file behind.
    DatabaseImage database;
    if (databaseFileImage(settings.romBlockOffset, image, headerPos, database, diag)) return 1;

    const std::string fileName = databaseFileName(image.data.data() + headerPos, settings.noSpaces);
    std::FILE* file = nullptr;
    if (openDatabaseFile(settings, image, headerPos, fileName, written, file, diag)) return 1;
    diag.report("\nWriting out database: \"%s\"...", fileName.c_str());
    bool complete = writeDatabaseImage(file, image, database);
    if (std::fclose(file) != 0) complete = false;
    return complete ? 0 : cannotWrite(fileName, diag);
}

int breakImage(const BuildSettings& settings, const RomImage& image, Diagnostics& diag) {
    int status = 0;
    if (!image.held()) {
        diag.text("\nERROR: No image specified to break apart");
        status = 1;
    } else {
        WrittenFiles written;
        status = walkChain(image, settings.romBlockOffset, settings.storeHeader.databaseDirID, kDirectoryEntrySize,
                           "database directory", diag, [&](const ListEntries& list) {
                               for (uint32_t i = 0; i < list.count; ++i) {
                                   const CardOffset databaseID =
                                       load32(image.data.data() + list.pos + i * kDirectoryEntrySize);
                                   uint32_t headerPos = 0;
                                   imageRange(image, settings.romBlockOffset, databaseID, 0, headerPos);
                                   if (int failed = writeDatabaseFile(settings, image, headerPos, written, diag))
                                       return failed;
                               }
                               return 0;
                           });
    }
    if (status != 0) diag.report("\nERROR: %ld while performing break operation", long(status));
    return status;
}
