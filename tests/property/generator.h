// The seeded generator of the property tests: database files and the words
// of command lines, so that a failing case names the seed that reproduces it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

// Characters a generated name or text may hold: none that a file name, a
// quoted option in the report or the first character of a name could change.
inline const std::string kNameChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_(),+";

// Every random choice of a property test, from one seeded engine, so that a
// case is known by its seed. The draws of each call are fixed: a test keeps
// its cases only while its calls stay in the same order.
class RandomSource {
public:
    explicit RandomSource(unsigned seed) : random_(seed) {}

    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
    uint32_t any32() { return std::uniform_int_distribution<uint32_t>()(random_); }
    bool coin() { return below(2) == 0; }
    bool oneIn(uint32_t n) { return below(n) == 0; }

    Bytes bytes(uint32_t maxLength) {
        Bytes b(below(maxLength + 1));
        for (uint8_t& v : b) v = uint8_t(below(256));
        return b;
    }

    std::string text(uint32_t minLength, uint32_t maxLength, const std::string& chars = kNameChars) {
        std::string s;
        const uint32_t n = minLength + below(maxLength - minLength + 1);
        for (uint32_t i = 0; i < n; ++i) s += chars[below(uint32_t(chars.size()))];
        return s;
    }

    std::string hex(uint32_t value) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "0x%X", unsigned(value));
        return buffer;
    }

    // A database's attributes (bit 0 clear), version, dates and modification
    // number, drawn in that order.
    void headerFields(DatabaseSpec& d) {
        d.attributes = uint16_t(any32() & ~0x0001u);
        d.version = uint16_t(below(4));
        d.creationDate = any32();
        d.modificationDate = any32();
        d.lastBackupDate = any32();
        d.modificationNumber = any32();
    }

    template <class Iterator>
    void shuffle(Iterator first, Iterator last) {
        std::shuffle(first, last, random_);
    }

private:
    std::mt19937 random_;
};

// Databases for create runs.
class Generator : public RandomSource {
public:
    using RandomSource::RandomSource;

    // A database with a name no other database of the image has; a few
    // types and creators only, so that directory keys tie now and then.
    DatabaseSpec database(std::set<std::string>& names) {
        DatabaseSpec d;
        do d.name = text(1, 31);
        while (!names.insert(d.name).second);
        d.resource = coin();
        headerFields(d);
        const uint32_t types[] = {fcc("appl"), fcc("data"), fcc("DATA"), fcc("panl")};
        const uint32_t creators[] = {fcc("memo"), fcc("test"), fcc("psyx")};
        d.type = types[below(4)];
        d.creator = creators[below(3)];
        d.uniqueIDSeed = any32();
        if (coin()) d.appInfo = bytes(24);
        if (coin()) d.sortInfo = bytes(24);
        const uint32_t entries = below(7);
        for (uint32_t i = 0; i < entries; ++i) {
            if (d.resource)
                d.resources.push_back({any32(), uint16_t(any32()), bytes(40)});
            else
                d.records.push_back({bytes(40), any32()});
        }
        return d;
    }
};

// Directory order: type, then creator ascending, then version descending;
// databases that tie keep their order.
inline void sortIntoDirectoryOrder(std::vector<DatabaseSpec>& dbs) {
    std::stable_sort(dbs.begin(), dbs.end(), [](const DatabaseSpec& a, const DatabaseSpec& b) {
        return std::tuple(a.type, a.creator, uint16_t(~a.version)) < std::tuple(b.type, b.creator, uint16_t(~b.version));
    });
}

inline void append(std::vector<std::string>& to, std::initializer_list<std::string> words) {
    to.insert(to.end(), words);
}

// Writes the databases into `dir` and gives the -romDB options for them.
inline std::vector<std::string> databaseOptions(const ScratchDir& dir, const std::vector<DatabaseSpec>& dbs) {
    std::vector<std::string> o;
    for (size_t i = 0; i < dbs.size(); ++i) {
        const std::string file = "in" + std::to_string(i) + (dbs[i].resource ? ".vrs" : ".vdb");
        dir.write(file, buildDatabaseFile(dbs[i]));
        append(o, {"-romDB", file});
    }
    return o;
}
