// The M3U import of the catalogue tool, driven from the command line on
// playlists of the shapes people really have, checked against the rows
// that the tool's own list command reads back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ToolsTestSupport.h"
#include "catalogue/ChannelExtras.h"
#include "catalogue/M3uImport.h"
#include "catalogue/PlayerDatabase.h"
#include "kestrel/Unicode.h"
#include "catalogue/CountryNames.h"

#include <sqlite3.h>

using namespace toolstest;

namespace {

// Command prefix for every run; a subcommand and its arguments are appended to it as words of one
// shell command line.
const std::string Tool = LUMIVEX_CATALOGUE_TOOL;

// Outcome of one run of the tool: its exit status, its captured standard output, and its standard
// error read back from a file.
struct cRun {
    // Stays -1 until runCommand's result is stored, so a run that was never filled in cannot read
    // as success (0).
    int status = -1;
    std::string out;
    std::string err;
};

// Writes the playlist text to playlist.m3u in the folder, then imports it into output. A second
// call in the same folder overwrites both playlist.m3u and stderr, so each run's messages stand
// alone.
cRun importM3u(const cTempFolder& folder, const std::string& playlist, const std::string& output)
{
    writeFile(folder.file("playlist.m3u"), playlist);
    cRun run;
    // The shell sends standard error to a file while runCommand captures standard output. The
    // summary lines (out) and the per-line notices (err) can then be checked apart.
    run.status = runCommand(Tool + " import-m3u " + folder.file("playlist.m3u") + " " + output + " 2>" +
                                folder.file("stderr"),
                            &run.out);
    // Read after the run ends, so it holds every notice the import wrote.
    run.err = readFile(folder.file("stderr"));
    return run;
}

// Reads a catalogue back through the tool's own list command. Each row is one line of
// tab-separated fields: country, type, name, description, address.
std::string listed(const std::string& catalogue)
{
    std::string out;
    // A non-zero exit is recorded as a failure, but the output is still returned, so the caller's
    // comparison also shows what was printed.
    EXPECT_EQ(runCommand(Tool + " list " + catalogue, &out), 0);
    return out;
}

// One playlist and what importing it must yield. An empty skippedLines means standard error must
// not mention "skipped" at all. An empty summary means no summary line is checked.
struct cCase {
    const char* name;
    std::string playlist;
    std::string rows;                 // as `list` writes them
    std::vector<size_t> skippedLines; // each named on standard error
    std::string summary;              // a line the summary must hold, if any
};

// 70000 bytes is past the 65536-byte limit the tool names when it skips a line, so the last entry
// of the address case is refused for its length.
const std::string LongTitle(70000, 'x');

// UTF-16 little-endian bytes, with the byte-order mark.
std::string utf16Bytes(const std::u16string& text)
{
    // Starts with the little-endian byte-order mark FF FE, which is what marks the rest of the
    // bytes as UTF-16 for the importer.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Each 16-bit unit is written low byte first. A character beyond the basic plane is
        // already two surrogate units in std::u16string, so it passes through as four bytes.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// "AD;AE;AF;..." : count real country codes.
std::string manyCodes(int count)
{
    // Only ten codes exist here, so count must not exceed 10. manyCodes(9) yields
    // "AD;AE;AF;AG;AI;AL;AM;AO;AQ".
    static const char* const Codes[] = {"AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR"};
    std::string text;
    for (int i = 0; i < count; ++i) {
        // A separator goes before every code but the first, so the text never starts or ends with
        // ';'.
        text += std::string(i ? ";" : "") + Codes[i];
    }
    return text;
}

// Builds count made-up type names joined by ';'; for example, manyTypes(3) is "T0;T1;T2".
std::string manyTypes(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += (i ? ";T" : "T") + std::to_string(i);
    }
    return text;
}

// Later tests pick entries by position: Cases[3] for countries and types, Cases[6] for skipped
// lines. In Cases[3], "BE;lu;XK" with "News;Local" expands to 3 × 2 = 6 rows. XK is listed as its
// bare code, and entries with missing or blank lists fall to Unknown, which makes 5 countries. In
// the duplicates case the summary expects 2: the whole second entry, plus the News row of the
// third. The repeats inside the third entry's own lists are not counted.
const cCase Cases[] = {
    {"quoted attributes in any order, header with its own attributes",
     "#EXTM3U x-tvg-url=\"http://epg.example/guide.xml\"\n"
     "#EXTINF:-1 tvg-id=\"info.fr\" tvg-name=\"Info Vingt-Quatre\" tvg-country=\"FR\" group-title=\"News\",Info 24\n"
     "http://fr.example/info.m3u8\n"
     "#EXTINF:-1 group-title=\"Sport\" tvg-logo=\"http://logo\" TVG-COUNTRY=\"de\",Kick\n"
     "rtsp://de.example/kick\n",
     "France\tNews\tInfo 24\tInfo Vingt-Quatre\thttp://fr.example/info.m3u8\n"
     "Germany\tSport\tKick\t\trtsp://de.example/kick\n",
     {},
     "imported 2 channels"},
    {"byte-order mark, CRLF, blank lines, comments and player options",
     "\xEF\xBB\xBF#EXTM3U\r\n\r\n# my own list\r\n"
     "#EXTINF:0 tvg-country=\"IT\" group-title=\"Music\",Radio Uno\r\n"
     "#EXTVLCOPT:http-user-agent=Mozilla/5.0\r\n#KODIPROP:inputstream=inputstream.adaptive\r\n\r\n"
     "http://it.example/uno.ts\r\n",
     "Italy\tMusic\tRadio Uno\t\thttp://it.example/uno.ts\n",
     {},
     "option and comment lines ignored: 2"},
    {"unquoted and single-quoted values, commas in titles and in quoted values",
     "#EXTM3U\n"
     "#EXTINF:-1 tvg-country=ES group-title=News tvg-name=\"Noticias, 24h\",Noticias, en directo, 24h\n"
     "https://es.example/noticias.m3u8\n"
     "#EXTINF:-1 group-title='Kids' tvg-country=pt , Canal Panda\n"
     "http://pt.example/panda\n",
     "Spain\tNews\tNoticias, en directo, 24h\tNoticias, 24h\thttps://es.example/noticias.m3u8\n"
     "Portugal\tKids\tCanal Panda\t\thttp://pt.example/panda\n",
     {},
     ""},
    {"several countries and types, unknown codes, missing ones",
     "#EXTM3U\n"
     "#EXTINF:-1 tvg-country=\"BE;lu;XK\" group-title=\"News;Local\",Multi\n"
     "http://multi.example/\n"
     "#EXTINF:-1 tvg-country=\"UK\" group-title=\"Entertainment\",Brit\n"
     "http://uk.example/\n"
     "#EXTINF:-1,Bare\n"
     "http://bare.example/\n"
     "#EXTINF:-1 tvg-country=\"\" group-title=\" ; \",Empty lists\n"
     "http://empty.example/\n",
     "Belgium\tNews\tMulti\t\thttp://multi.example/\n"
     "Belgium\tLocal\tMulti\t\thttp://multi.example/\n"
     "Luxembourg\tNews\tMulti\t\thttp://multi.example/\n"
     "Luxembourg\tLocal\tMulti\t\thttp://multi.example/\n"
     "XK\tNews\tMulti\t\thttp://multi.example/\n"
     "XK\tLocal\tMulti\t\thttp://multi.example/\n"
     "United Kingdom\tEntertainment\tBrit\t\thttp://uk.example/\n"
     "Unknown\tUnknown\tBare\t\thttp://bare.example/\n"
     "Unknown\tUnknown\tEmpty lists\t\thttp://empty.example/\n",
     {},
     "countries: 5"},
    {"duplicates kept once per country, type, name and address",
     "#EXTM3U\n"
     "#EXTINF:-1 tvg-country=\"NL\" group-title=\"News\",Nieuws\nhttp://nl.example/a\n"
     "#EXTINF:-1 tvg-country=\"NL\" group-title=\"News\",Nieuws\nhttp://nl.example/a\n"
     "#EXTINF:-1 tvg-country=\"NL;nl\" group-title=\"News;News;Local\",Nieuws\nhttp://nl.example/a\n"
     "#EXTINF:-1 tvg-country=\"NL\" group-title=\"News\",Nieuws\nhttp://nl.example/backup\n",
     "Netherlands\tNews\tNieuws\t\thttp://nl.example/a\n"
     "Netherlands\tLocal\tNieuws\t\thttp://nl.example/a\n"
     "Netherlands\tNews\tNieuws\t\thttp://nl.example/backup\n",
     {},
     "duplicates dropped: 2"},
    {"a line that is not UTF-8 is read as Latin-1",
     "#EXTM3U\n"
     "#EXTINF:-1 tvg-country=\"FR\" group-title=\"T\xe9l\xe9\",Cha\xeene \x80uro\n"
     "http://fr.example/chaine\n"
     "#EXTINF:-1 tvg-country=\"FR\" group-title=\"T\xc3\xa9l\xc3\xa9\",Cha\xc3\xaene UTF-8\n"
     "http://fr.example/utf8\n",
     "France\tT\xc3\xa9l\xc3\xa9\tCha\xc3\xaene \xe2\x82\xacuro\t\thttp://fr.example/chaine\n"
     "France\tT\xc3\xa9l\xc3\xa9\tCha\xc3\xaene UTF-8\t\thttp://fr.example/utf8\n",
     {},
     "lines read as Latin-1: 1"},
    {"entries without an address, other schemes, stray addresses, an endless line",
     "#EXTM3U\n"
     "#EXTINF:-1,No address\n"
     "#EXTINF:-1,Ftp\n"
     "ftp://files.example/y\n"
     "#EXTINF:-1,Local file\n"
     "/home/me/video.ts\n"
     "http://orphan.example/\n"
     "#EXTINF:-1,Multicast\n"
     "udp://@239.0.0.1:1234\n"
     "#EXTINF:-1,Flash\n"
     "RTMP://r.example/live\n"
     "#EXTINF:-1,Trailing\n"
     "#EXTINF:-1," + LongTitle + "\n",
     "Unknown\tUnknown\tMulticast\t\tudp://@239.0.0.1:1234\n"
     "Unknown\tUnknown\tFlash\t\tRTMP://r.example/live\n",
     {2, 4, 6, 7, 12, 13},
     "lines skipped: 6"},
    {"addresses beyond ASCII are percent-encoded; an empty title takes tvg-name",
     "#EXTM3U\n"
     "#EXTINF:-1 tvg-name=\"Named\" group-title=\"Docs\",\n"
     "http://x.example/cha\xc3\xaene tv.m3u8\n",
     "Unknown\tDocs\tNamed\tNamed\thttp://x.example/cha%C3%AEne%20tv.m3u8\n",
     {},
     ""},
    {"UTF-16 text with its mark, little-endian, with a character beyond the basic plane",
     utf16Bytes(u"#EXTM3U\r\n#EXTINF:-1 tvg-country=\"GR\" group-title=\"\u0395\u03b9\u03b4\u03ae\u03c3\u03b5\u03b9\","
                u"\u0395\u03a1\u03a4 \U0001F4FA\r\nhttp://gr.example/ert\r\n"),
     "Greece\t\xce\x95\xce\xb9\xce\xb4\xce\xae\xcf\x83\xce\xb5\xce\xb9\t\xce\x95\xce\xa1\xce\xa4 "
     "\xf0\x9f\x93\xba\t\thttp://gr.example/ert\n",
     {},
     "imported 1 channel"},
    {"countries from guide ids and from the heads of groups, types without those heads, #EXTGRP",
     "#EXTM3U\n"
     "#EXTINF:-1 tvg-id=\"ORF1.at@SD\" group-title=\"General\",ORF 1\nhttp://at.example/orf1\n"
     "#EXTINF:-1 tvg-id=\"BBC1.uk\",BBC One\nhttp://uk.example/bbc1\n"
     "#EXTINF:-1 tvg-id=\"Some.xx\" group-title=\"UK | Sports\",Sky Sports\nhttp://uk.example/sky\n"
     "#EXTINF:-1 group-title=\"|DE| News\",Tagesschau\nhttp://de.example/ts\n"
     "#EXTINF:-1 group-title=\"FR: Films\",Cine\nhttp://fr.example/cine\n"
     "#EXTINF:-1 group-title=\"[ES] Deportes\",Gol\nhttp://es.example/gol\n"
     "#EXTINF:-1 group-title=\"Italy - Musica\",Radio\nhttp://it.example/radio\n"
     "#EXTINF:-1 tvg-country=\"PL\" tvg-id=\"Both.de\" group-title=\"DE | Kids\",Both\nhttp://pl.example/both\n"
     "#EXTINF:-1 group-title=\"Sports: Football\",Ball\nhttp://x.example/ball\n"
     "#EXTINF:-1 group-title=\"Undefined\",Undef\nhttp://x.example/undef\n"
     "#EXTINF:-1 group-title=\"|NL|\",Headless\nhttp://nl.example/headless\n"
     "#EXTINF:-1,Grouped\n#EXTGRP:Docs\nhttp://x.example/docs\n"
     "#EXTINF:-1 tvg-id=\"Channel.com\",Dotcom\nhttp://x.example/com\n",
     "Austria\tGeneral\tORF 1\t\thttp://at.example/orf1\n"
     "United Kingdom\tUnknown\tBBC One\t\thttp://uk.example/bbc1\n"
     "United Kingdom\tSports\tSky Sports\t\thttp://uk.example/sky\n"
     "Germany\tNews\tTagesschau\t\thttp://de.example/ts\n"
     "France\tFilms\tCine\t\thttp://fr.example/cine\n"
     "Spain\tDeportes\tGol\t\thttp://es.example/gol\n"
     "Italy\tMusica\tRadio\t\thttp://it.example/radio\n"
     "Poland\tKids\tBoth\t\thttp://pl.example/both\n"
     "Unknown\tSports: Football\tBall\t\thttp://x.example/ball\n"
     "Unknown\tUnknown\tUndef\t\thttp://x.example/undef\n"
     "Netherlands\tUnknown\tHeadless\t\thttp://nl.example/headless\n"
     "Unknown\tDocs\tGrouped\t\thttp://x.example/docs\n"
     "Unknown\tUnknown\tDotcom\t\thttp://x.example/com\n",
     {},
     ""},
    {"names equal without regard to case are one channel, spelled as first met, its addresses kept",
     "#EXTM3U\n"
     "#EXTINF:-1 tvg-country=\"NL\" group-title=\"News\",Nieuws\nhttp://nl.example/a\n"
     "#EXTINF:-1 tvg-country=\"NL\" group-title=\"News\",NIEUWS\nhttp://nl.example/b\n"
     "#EXTINF:-1 tvg-country=\"NL\" group-title=\"Local\",nieuws\nhttp://nl.example/c\n"
     "#EXTINF:-1 tvg-country=\"NL\" group-title=\"News\",nieuws\nhttp://nl.example/a\n"
     "#EXTINF:-1 tvg-country=\"GR\" group-title=\"News\",\xce\x95\xce\xa1\xce\xa4\nhttp://gr.example/1\n"
     "#EXTINF:-1 tvg-country=\"GR\" group-title=\"News\",\xce\xb5\xcf\x81\xcf\x84\nhttp://gr.example/2\n"
     "#EXTINF:-1 tvg-country=\"GR\" group-title=\"News\",\xce\xad\xcf\x81\xcf\x84\nhttp://gr.example/3\n",
     "Netherlands\tNews\tNieuws\t\thttp://nl.example/a\n"
     "Netherlands\tNews\tNieuws\t\thttp://nl.example/b\n"
     "Netherlands\tLocal\tnieuws\t\thttp://nl.example/c\n"
     "Greece\tNews\t\xce\x95\xce\xa1\xce\xa4\t\thttp://gr.example/1\n"
     "Greece\tNews\t\xce\x95\xce\xa1\xce\xa4\t\thttp://gr.example/2\n"
     // An accent is not case: another name.
     "Greece\tNews\t\xce\xad\xcf\x81\xcf\x84\t\thttp://gr.example/3\n",
     {},
     "duplicates dropped: 1"},
};

} // namespace

TEST(M3uImport, RealWorldPlaylistsBecomeTheseRows)
{
    // Each case gets a fresh temporary folder, so no catalogue or message carries over between
    // cases. SCOPED_TRACE names the case in any failure.
    for (const cCase& c : Cases) {
        SCOPED_TRACE(c.name);
        cTempFolder folder;
        const cRun run = importM3u(folder, c.playlist, folder.file("database"));
        // A failed import ends this case, since there would be no catalogue to list; the tool's
        // error text is printed with the failure.
        ASSERT_EQ(run.status, 0) << run.err;
        // Rows are compared as one text, so their order is checked too. In the guide-id case,
        // "ORF1.at@SD" yields Austria. "Some.xx" under "UK | Sports" falls back to the group head
        // UK and keeps Sports as its type. tvg-country PL overrides both the id's ".de" and the
        // group head "DE". "Sports: Football" stays whole because Sports is not a country.
        EXPECT_EQ(listed(folder.file("database")), c.rows);
        for (size_t line : c.skippedLines) {
            EXPECT_NE(run.err.find("line " + std::to_string(line) + ": skipped"), std::string::npos)
                << "line " << line << " in:\n"
                << run.err;
        }
        if (c.skippedLines.empty()) {
            // A case that expects no skips may have no skip notice at all, so an unexpected extra
            // skip fails here.
            EXPECT_EQ(run.err.find("skipped"), std::string::npos) << run.err;
        }
        if (!c.summary.empty()) {
            // The summary goes to standard output; only the one given line is searched for, not
            // the whole summary.
            EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        }
        // Exactly these three files remain, so the import leaves no temporary or partial file
        // beside the catalogue.
        EXPECT_EQ(folder.fileNames(), (std::set<std::string>{"database", "playlist.m3u", "stderr"}));
    }
}

TEST(M3uImport, SkippedLinesSayWhy)
{
    cTempFolder folder;
    // Reuses the skipped-lines playlist. From it only Multicast (udp) and Flash (an upper-case
    // RTMP scheme) come in.
    const cRun run = importM3u(folder, Cases[6].playlist, folder.file("database"));
    ASSERT_EQ(run.status, 0);
    // Each reason follows its "line N: skipped: " prefix. Flash's RTMP address was accepted, which
    // shows the scheme check ignores case.
    const char* const reasons[] = {
        "line 2: skipped: entry without an address",
        "line 4: skipped: address scheme \"ftp\" is not http, https, rtsp, rtmp or udp",
        "line 6: skipped: not a network address",
        "line 7: skipped: address without an #EXTINF line before it",
        "line 12: skipped: entry without an address",
        "line 13: skipped: longer than 65536 bytes",
    };
    for (const char* reason : reasons) {
        EXPECT_NE(run.err.find(reason), std::string::npos) << reason << " in:\n" << run.err;
    }
    EXPECT_NE(run.out.find("imported 2 channels"), std::string::npos) << run.out;
    // Neither imported entry has a country or a type, so each count is 1, for Unknown alone.
    EXPECT_NE(run.out.find("countries: 1\ntypes: 1\n"), std::string::npos) << run.out;
}

TEST(M3uImport, NothingImportableFailsAndKeepsThePreviousCatalogue)
{
    cTempFolder folder;
    const std::string target = folder.file("database");
    // A first import builds a catalogue whose exact bytes every failed import below must leave
    // unchanged.
    ASSERT_EQ(importM3u(folder, "#EXTINF:-1,Old\nhttp://old.example/\n", target).status, 0);
    const std::string old = readFile(target);
    // Playlists with nothing importable. The UTF-16 one is built with an explicit length of 8 so
    // its zero bytes survive the std::string conversion; it decodes to a bare "#EX", which holds
    // no entry.
    const struct {
        const char* name;
        std::string playlist;
        const char* message;
    } cases[] = {
        {"empty file", "", "no channel entries found"},
        {"comments only", "#EXTM3U\n# nothing here\n", "no channel entries found"},
        {"only refused addresses", "#EXTM3U\n#EXTINF:-1,A\nftp://a/\n#EXTINF:-1,B\nfile:///b\n",
         "no channel could be imported: 2 line(s) skipped"},
        {"UTF-16 text without entries", std::string("\xFF\xFE#\0E\0X\0", 8), "no channel entries found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cRun run = importM3u(folder, c.playlist, target);
        // Status 1 marks a refused import; status 2 is seen only for a wrong command line, as
        // checked at the end.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The message must say the existing catalogue was left alone, as well as why nothing was
        // imported.
        EXPECT_NE(run.err.find("left as it was"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(target), old);
        // No ".part" file may be left beside the target after a failed import.
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }

    // Too large to read: refused before anything is read.
    {
        // The comma operator writes a small playlist first and then yields its path. resize_file
        // then grows that file to 257 MiB, one MiB past the limit the message names.
        std::filesystem::resize_file((writeFile(folder.file("huge.m3u"), "#EXTM3U\n"), folder.file("huge.m3u")),
                                     257ull * 1024 * 1024);
        std::string out;
        // Both output streams are captured together here, since the message is the only thing
        // checked.
        EXPECT_EQ(runCommand(Tool + " import-m3u " + folder.file("huge.m3u") + " " + target + " 2>&1", &out), 1);
        EXPECT_NE(out.find("larger than 256 MiB"), std::string::npos) << out;
        EXPECT_EQ(readFile(target), old);
    }
    // A missing playlist, and a target that cannot be written.
    std::string out;
    // A playlist path that does not exist fails with status 1 and "cannot read", and the catalogue
    // stays as it was.
    EXPECT_EQ(runCommand(Tool + " import-m3u " + folder.file("missing.m3u") + " " + target + " 2>&1", &out), 1);
    EXPECT_NE(out.find("cannot read"), std::string::npos) << out;
    // The target's folder does not exist, so the catalogue cannot be written and the import fails
    // with status 1.
    EXPECT_EQ(importM3u(folder, "#EXTINF:-1,A\nhttp://a/\n", folder.file("no/such/folder/database")).status, 1);
    // With only one argument the tool exits with status 2; its message is thrown away.
    EXPECT_EQ(runCommand(Tool + " import-m3u " + folder.file("playlist.m3u") + " 2>/dev/null"), 2);
}

TEST(M3uImport, ReadsStandardInput)
{
    cTempFolder folder;
    writeFile(folder.file("in.m3u"), "#EXTM3U\n#EXTINF:-1 tvg-country=\"JP\",NHK\nhttp://jp.example/\n");
    // "-" as the playlist path makes the tool read standard input, which the shell feeds from a
    // file.
    EXPECT_EQ(runCommand(Tool + " import-m3u - " + folder.file("database") + " <" + folder.file("in.m3u") +
                         " >/dev/null 2>&1"),
              0);
    // tvg-country JP maps to Japan; with no group-title, the type is Unknown.
    EXPECT_EQ(listed(folder.file("database")), "Japan\tUnknown\tNHK\t\thttp://jp.example/\n");
}

TEST(M3uImport, CountryTable)
{
    // The table holds 249 codes. The lookups below show that case is ignored and UK is accepted
    // beside GB. A code not in the table, including a three-letter one or the empty string, comes
    // back unchanged.
    EXPECT_EQ(countryCount(), 249u);
    const std::pair<const char*, const char*> table[] = {
        {"FR", "France"},
        {"fr", "France"},
        {"Gb", "United Kingdom"},
        {"UK", "United Kingdom"},
        {"US", "United States"},
        {"CI", "C\xc3\xb4te d'Ivoire"},
        {"AX", "\xc3\x85land Islands"},
        {"ZW", "Zimbabwe"},
        {"AD", "Andorra"},
        {"XK", "XK"},
        {"zz", "zz"},
        {"FRA", "FRA"},
        {"", ""},
    };
    for (const auto& [code, name] : table) {
        EXPECT_EQ(countryName(code), name) << code;
    }
}

// An entry's countries by its types could make millions of rows from one
// line: it makes 64 at most, and its line is named.
TEST(M3uImport, OneEntryMakesAtMost64Rows)
{
    cTempFolder folder;
    // 9 countries × 8 types would give 72 rows from one entry. The tool stops at 64 and names the
    // entry's line with "only the first 64".
    const cRun run = importM3u(folder,
                               "#EXTM3U\n#EXTINF:-1 tvg-country=\"" + manyCodes(9) + "\" group-title=\"" +
                                   manyTypes(8) + "\",Everywhere\nhttp://all.example/\n",
                               folder.file("database"));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string rows = listed(folder.file("database"));
    // The list output puts one row per line, so counting newlines counts rows.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 64) << rows;
    EXPECT_NE(run.err.find("line 2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("only the first 64"), std::string::npos) << run.err;

    // A title longer than a catalogue takes: that entry alone is skipped.
    const cRun longer = importM3u(folder,
                                  "#EXTM3U\n#EXTINF:-1," + std::string(5000, 'n') + "\nhttp://long.example/\n"
                                  "#EXTINF:-1,Short\nhttp://short.example/\n",
                                  folder.file("database"));
    // The same folder is reused, so this import replaces the earlier catalogue. The 5000-byte
    // title is refused for its entry alone, and Short still comes in.
    ASSERT_EQ(longer.status, 0) << longer.err;
    // Only Short is listed, so none of the previous 64 rows survives a new import.
    EXPECT_EQ(listed(folder.file("database")), "Unknown\tUnknown\tShort\t\thttp://short.example/\n");
    EXPECT_NE(longer.err.find("line 2"), std::string::npos) << longer.err;
}

// The imported catalogue is what the player browses.
TEST(M3uImport, ThePlayerBrowsesTheImportedCatalogue)
{
    cTempFolder folder;
    // The player opens a folder, not a file, so the tool writes a file named "database" inside it.
    std::filesystem::create_directories(folder.file("channels"));
    const cRun run = importM3u(folder, Cases[3].playlist, folder.file("channels/database"));
    ASSERT_EQ(run.status, 0) << run.err;
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(kestrel::fromUtf8(folder.file("channels"))));
    // Countries come back in sorted order. Unknown and the code XK appear among them as plain
    // names.
    EXPECT_EQ(database.countries(), (std::vector<std::u16string>{u"Belgium", u"Luxembourg", u"United Kingdom",
                                                                  u"Unknown", u"XK"}));
    std::vector<std::u16string> names;
    // Luxembourg under Local holds only Multi, one of the six rows its entry expanded to.
    ASSERT_TRUE(database.names(u"Luxembourg", u"Local", names));
    EXPECT_EQ(names, std::vector<std::u16string>{u"Multi"});
    // With the country set to "*", the type and name alone select Bare, whose address is then
    // read.
    database.setCurrentCountry(u"*");
    database.setCurrentType(u"Unknown");
    database.setCurrentName(u"Bare");
    EXPECT_EQ(database.currentAddress(), u"http://bare.example/");
}

namespace {

// The schema entries of the catalogue: type, name and statement.
std::vector<std::string> schemaOf(const std::string& catalogue)
{
    // Opened read-only, so reading the schema cannot change the catalogue.
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can set a handle even when it fails, which is why the close below runs in
    // both cases; closing a null handle does nothing.
    if (sqlite3_open_v2(catalogue.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // A failed prepare leaves the statement null, so the loop does not run and finalizing null
        // does nothing. Ordering by name fixes the row order.
        sqlite3_prepare_v2(db, "select type, name, sql from sqlite_master order by name;", -1, &statement, nullptr);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < 3; ++column) {
                // A null column becomes an empty field rather than ending the row.
                const unsigned char* text = sqlite3_column_text(statement, column);
                // Fields are joined as "type|name|sql", the form the tests compare against.
                row += std::string(column ? "|" : "") + (text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

// The request headers of every form lists use reach the catalogue beside
// the unchanged channels table, each channel's own; a value with a line
// break is refused at import, naming its line, and its channel still
// comes in.
TEST(M3uImport, RequestHeadersInEveryFormReachTheCatalogue)
{
    cTempFolder folder;
    // Eleven entries, each giving request headers in its own form. The forms are quoted
    // attributes, http- prefixed attributes, #EXTVLCOPT lines (one before its #EXTINF), a '|'
    // suffix on the address, #KODIPROP stream_headers, and #EXTHTTP JSON. Options placed before an
    // #EXTINF still belong to the entry it starts.
    const std::string playlist =
        "#EXTM3U\n"
        "#EXTINF:-1 tvg-country=\"FR\" user-agent=\"Agent/1\" referrer=\"http://one.example/\",Attributes\n"
        "http://a.example/one.m3u8\n"
        "#EXTINF:-1 http-user-agent=\"Agent/2\" http-referrer=\"http://two.example/\",Http attributes\n"
        "http://a.example/two.m3u8\n"
        "#EXTVLCOPT:http-user-agent=Agent/3 (X11; Linux)\n"
        "#EXTINF:-1,Options\n"
        "#EXTVLCOPT:http-referrer=http://three.example/page\n"
        "#EXTVLCOPT:http-origin=http://three.example\n"
        "http://a.example/three.ts\n"
        "#EXTINF:-1,Suffix\n"
        "http://a.example/four.m3u8|User-Agent=Agent%2F4%20(Win)&Referer=http%3A%2F%2Ffour.example%2F&Origin=x\n"
        "#EXTINF:-1 user-agent=\"Attribute\",Precedence\n"
        "#EXTVLCOPT:http-user-agent=Option\n"
        "http://a.example/five|user-agent=Suffix\n"
        "#EXTINF:-1,Injected\n"
        "http://a.example/six|User-Agent=evil%0D%0AX-Injected:%20yes&Referer=http://six.example/\n"
        "#EXTINF:-1,Plain\n"
        "http://a.example/seven.m3u8\n"
        "#EXTINF:-1 referer=\"http://eight.example/\",Referer attribute\n"
        "http://a.example/eight\n"
        "#EXTINF:-1,Properties\n"
        "#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=Agent%2F9&Referer=http%3A%2F%2Fnine.example%2F\n"
        "http://a.example/nine\n"
        "#EXTINF:-1,Json\n"
        "#EXTHTTP:{\"User-Agent\": \"Agent/10 \\\"q\\\"\", \"Referer\":\"http:\\/\\/ten.example\\/\", \"Origin\":\"http://ten.example\"}\n"
        "http://a.example/ten\n"
        "#EXTINF:-1,Bad json\n"
        "#EXTHTTP:{\"User-Agent\":Agent/11}\n"
        "http://a.example/eleven\n";
    const cRun run = importM3u(folder, playlist, folder.file("database"));
    ASSERT_EQ(run.status, 0) << run.err;
    // Nine entries carry headers: every one but Plain and Bad json. Injected still counts, because
    // its Referer is kept after its User-Agent is refused.
    EXPECT_NE(run.out.find("channels with request headers: 9\n"), std::string::npos) << run.out;
    // There are two refusals. One is Injected's User-Agent, whose %0D%0A decodes to a line break.
    // The other is the #EXTHTTP line whose User-Agent value is not a quoted string.
    EXPECT_NE(run.out.find("header values refused: 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("line 17: header refused: the User-Agent value contains a line break"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("line 29: header refused: the #EXTHTTP line is not a JSON object of strings"),
              std::string::npos)
        << run.err;
    // The suffixes are gone from the addresses.
    EXPECT_NE(listed(folder.file("database")).find("\tSuffix\t\thttp://a.example/four.m3u8\n"), std::string::npos);
    // The '|' suffix is cut from the stored address even when one of its values was refused.
    EXPECT_NE(listed(folder.file("database")).find("\tInjected\t\thttp://a.example/six\n"), std::string::npos);

    cPlayerDatabase database;
    // Opened on the folder that holds the "database" file.
    ASSERT_TRUE(database.open(kestrel::fromUtf8(folder.path())));
    // Expected values per stored address, as {userAgent, referrer, origin}. Five shows the
    // precedence: the suffix beats #EXTVLCOPT, which beats the attribute, and suffix names match
    // in any case. Suffix and #KODIPROP values are percent-decoded, and the JSON escapes \" and \/
    // are undone.
    const struct {
        const char* address;
        cRequestHeaders headers;
    } cases[] = {
        {"http://a.example/one.m3u8", {"Agent/1", "http://one.example/", ""}},
        {"http://a.example/two.m3u8", {"Agent/2", "http://two.example/", ""}},
        {"http://a.example/three.ts", {"Agent/3 (X11; Linux)", "http://three.example/page", "http://three.example"}},
        {"http://a.example/four.m3u8", {"Agent/4 (Win)", "http://four.example/", "x"}},
        {"http://a.example/five", {"Suffix", "", ""}},
        {"http://a.example/six", {"", "http://six.example/", ""}},
        {"http://a.example/seven.m3u8", {}},
        {"http://a.example/eight", {"", "http://eight.example/", ""}},
        {"http://a.example/nine", {"Agent/9", "http://nine.example/", ""}},
        {"http://a.example/ten", {"Agent/10 \"q\"", "http://ten.example/", "http://ten.example"}},
        {"http://a.example/eleven", {}},
        {"http://a.example/four.m3u8|User-Agent=Agent%2F4%20(Win)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Headers are keyed by the address with its suffix removed. The last case looks up an
        // address with its suffix and finds none.
        const cRequestHeaders got = database.catalogueHeaders(kestrel::fromUtf8(c.address));
        EXPECT_EQ(got.userAgent, c.headers.userAgent);
        EXPECT_EQ(got.referrer, c.headers.referrer);
        EXPECT_EQ(got.origin, c.headers.origin);
    }
    // Closed before the schema is read through a separate connection.
    database.close();

    // The channels table as it always was; the headers in a plain table of
    // their own.
    const std::vector<std::string> schema = schemaOf(folder.file("database"));
    // The channels table keeps its five-column form; headers sit in channel_headers, keyed by url.
    EXPECT_NE(std::find(schema.begin(), schema.end(),
                        "table|channels|CREATE TABLE channels (country text, type text, name text, description "
                        "text, url text)"),
              schema.end());
    EXPECT_NE(std::find(schema.begin(), schema.end(),
                        "table|channel_headers|CREATE TABLE channel_headers (url text, user_agent text, referrer "
                        "text, origin text)"),
              schema.end());

    // A list without headers makes a catalogue without the second table,
    // which reads as no headers.
    cTempFolder plain;
    // A playlist with no header in any form creates no channel_headers table.
    ASSERT_EQ(importM3u(plain, "#EXTINF:-1,Plain\nhttp://a.example/seven.m3u8\n", plain.file("database")).status, 0);
    for (const std::string& row : schemaOf(plain.file("database"))) {
        EXPECT_EQ(row.find("channel_headers"), std::string::npos) << row;
    }
    ASSERT_TRUE(database.open(kestrel::fromUtf8(plain.path())));
    // Reading headers from such a catalogue gives an empty set, not a failure.
    EXPECT_TRUE(database.catalogueHeaders(u"http://a.example/seven.m3u8").empty());
}

TEST(M3uImport, GuideIdsReachTheCatalogueAndGuideAddressesAreCollected)
{
    // The header line gives guide sources three ways: url-tvg with two comma-separated addresses,
    // x-tvg-url repeating the first, and url-tvg2 with a local path. The entries give a normal id,
    // an empty id and a 300-character id.
    const std::string playlist =
        "#EXTM3U url-tvg=\"http://epg.example/a.xml.gz, https://epg.example/b.xml\" x-tvg-url=http://epg.example/a.xml.gz"
        " tvg-shift=0 url-tvg2=\"/etc/passwd\"\n"
        "#EXTINF:-1 tvg-id=\"Info.fr\" tvg-country=\"FR\",Info 24\n"
        "http://a.example/info.m3u8\n"
        "#EXTINF:-1 tvg-id=\"\",No id\n"
        "http://a.example/none\n"
        "#EXTINF:-1 tvg-id=\"" + std::string(300, 'x') + "\",Long id\n"
        "http://a.example/long\n";
    cM3uImport imported;
    std::string error;
    // parseM3u parses text in memory without writing a catalogue; on failure it puts the reason in
    // error.
    ASSERT_TRUE(parseM3u(playlist, imported, error)) << error;
    // The repeated a.xml.gz is kept once and the local path is not collected. That leaves two
    // addresses, in the order first seen.
    EXPECT_EQ(imported.guideAddresses,
              (std::vector<std::string>{"http://epg.example/a.xml.gz", "https://epg.example/b.xml"}));
    ASSERT_EQ(imported.entries.size(), 3u);
    EXPECT_EQ(imported.entries[0].guideId, "Info.fr");
    EXPECT_EQ(imported.entries[1].guideId, "");
    // A 300-character id is longer than a kept guide id may be, so the entry stays but its id is
    // empty.
    EXPECT_EQ(imported.entries[2].guideId, "") << "an id longer than a guide could name is left out";

    // Only web addresses are taken from a list: one from the web must not
    // make the player read a local file.
    ASSERT_TRUE(parseM3u("#EXTM3U url-tvg=\"/home/me/guide.xml,file:///etc/passwd\"\n#EXTINF:-1,A\nhttp://a.example/\n",
                         imported, error));
    // The same object is reused, and each parse replaces the previous guide addresses, entries and
    // skip records.
    EXPECT_TRUE(imported.guideAddresses.empty());
    // Each refused guide address gets its own skip record, two here.
    EXPECT_EQ(imported.skipped.size(), 2u);
    // tvg-shift in hours, on an entry or for all on the "#EXTM3U" line.
    ASSERT_TRUE(parseM3u("#EXTM3U tvg-shift=\"-1.5\"\n"
                         "#EXTINF:-1,Default\nhttp://a.example/1\n"
                         "#EXTINF:-1 tvg-shift=\"2\",Own\nhttp://a.example/2\n"
                         "#EXTINF:-1 tvg-shift=\"+0.25\",Quarter\nhttp://a.example/3\n"
                         "#EXTINF:-1 tvg-shift=\"0\",None\nhttp://a.example/4\n"
                         "#EXTINF:-1 tvg-shift=\"1,5\",Comma\nhttp://a.example/5\n"
                         "#EXTINF:-1 tvg-shift=\"48\",Too far\nhttp://a.example/6\n",
                         imported, error));
    // All six entries are kept; a malformed or out-of-range shift only zeroes that entry's shift.
    ASSERT_EQ(imported.entries.size(), 6u);
    // Hours become minutes. The list default -1.5 gives Default -90, 2 gives 120, and +0.25 gives
    // 15. "1,5" and 48 give 0 rather than the list's -90, so an entry's own invalid value still
    // overrides the default.
    const int shifts[] = {-90, 120, 15, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(imported.entries[i].guideShiftMinutes, shifts[i]) << imported.entries[i].name;
    }
    // A list's guide addresses are read up to 32; one line names the rest.
    std::string many = "#EXTM3U url-tvg=\"";
    for (int i = 1; i <= 34; ++i) {
        // Builds 34 comma-separated addresses, 1.xml to 34.xml.
        many += (i > 1 ? "," : "") + std::string("http://epg.example/") + std::to_string(i) + ".xml";
    }
    ASSERT_TRUE(parseM3u(many + "\"\n#EXTINF:-1,A\nhttp://a.example/\n", imported, error));
    EXPECT_EQ(imported.guideAddresses.size(), 32u);
    ASSERT_EQ(imported.skipped.size(), 1u);
    // The first 32 are kept. One skip record names the ignored 33.xml and 34.xml, separated by a
    // space.
    EXPECT_NE(imported.skipped[0].reason.find("more than 32 guide addresses; these were ignored: "
                                              "http://epg.example/33.xml http://epg.example/34.xml"),
              std::string::npos)
        << imported.skipped[0].reason;
    // Nor may a carriage return inside an address reach a request line.
    ASSERT_TRUE(parseM3u("#EXTM3U url-tvg=\"http://epg.example/g.xml\rX-Injected: 1\"\n#EXTINF:-1,A\nhttp://a.example/\n",
                         imported, error));
    // The carriage return makes the only address invalid, so none is collected and one skip is
    // recorded.
    EXPECT_TRUE(imported.guideAddresses.empty());
    EXPECT_EQ(imported.skipped.size(), 1u);

    // The ids are kept once per address in a table of their own, which the
    // player reads by address; a catalogue without ids has no such table.
    cTempFolder folder;
    ASSERT_EQ(importM3u(folder, playlist, folder.file("database")).status, 0);
    const std::vector<std::string> schema = schemaOf(folder.file("database"));
    // Guide ids are stored in channel_guide as url and guide_id pairs.
    EXPECT_NE(std::find(schema.begin(), schema.end(),
                        "table|channel_guide|CREATE TABLE channel_guide (url text, guide_id text)"),
              schema.end());
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(kestrel::fromUtf8(folder.path())));
    EXPECT_EQ(database.catalogueGuideId(u"http://a.example/info.m3u8"), "Info.fr");
    // An entry with an empty id and an address absent from the list both read as "".
    EXPECT_EQ(database.catalogueGuideId(u"http://a.example/none"), "");
    EXPECT_EQ(database.catalogueGuideId(u"http://a.example/other"), "");
    database.close();

    cTempFolder plain;
    ASSERT_EQ(importM3u(plain, "#EXTINF:-1,Plain\nhttp://a.example/seven.m3u8\n", plain.file("database")).status, 0);
    for (const std::string& row : schemaOf(plain.file("database"))) {
        // No entry has a tvg-id, so channel_guide is not created, and a lookup still gives "".
        EXPECT_EQ(row.find("channel_guide"), std::string::npos) << row;
    }
    ASSERT_TRUE(database.open(kestrel::fromUtf8(plain.path())));
    EXPECT_EQ(database.catalogueGuideId(u"http://a.example/seven.m3u8"), "");
}

// What a list says of a channel beyond its rows: numbers, logos and catch-up,
// each read by its own rules (malformed values are no value, never a
// skipped channel).
TEST(M3uImport, ChannelExtrasAreReadByTheirRules)
{
    // Channel numbers are digits only, trimmed of surrounding spaces, from 0 to 99999. Anything
    // else gives 0, which reads as no number: 100000, a sign, a fraction, trailing letters or
    // empty text.
    const struct {
        const char* text;
        int number;
    } numbers[] = {{"7", 7}, {" 101 ", 101}, {"99999", 99999}, {"0", 0}, {"100000", 0}, {"-3", 0}, {"1.5", 0},
                   {"12a", 0}, {"", 0}};
    for (const auto& row : numbers) {
        EXPECT_EQ(channelNumber(row.text), row.number) << row.text;
    }
    // Logo addresses must be http or https in any case, trimmed of spaces, with a host and no
    // space or line break. Anything else gives "", so a list's logo cannot name a local file or
    // inline data.
    const struct {
        const char* text;
        const char* logo;
    } logos[] = {{"https://logos.example/a.png", "https://logos.example/a.png"},
                 {" HTTP://logos.example/b.jpg ", "HTTP://logos.example/b.jpg"},
                 {"file:///etc/passwd", ""},
                 {"/home/me/logo.png", ""},
                 {"data:image/png;base64,AAAA", ""},
                 {"http:///nohost.png", ""},
                 {"http://logos.example/a b.png", ""},
                 {"http://logos.example/a\rX: 1", ""}};
    for (const auto& row : logos) {
        EXPECT_EQ(logoAddress(row.text), row.logo) << row.text;
    }
    // An address longer than MaxLogoAddressBytes is refused whole, not shortened.
    EXPECT_EQ(logoAddress("http://logos.example/" + std::string(MaxLogoAddressBytes, 'x')), "");

    // none has every field empty. list stands for catch-up attributes on the #EXTM3U line, which
    // apply when an entry gives none of its own.
    const cCatchUpAttributes none;
    const cCatchUpAttributes list{"append", "?utc={utc}", "3", ""};
    // The mode is lower-cased, and a source with no mode means "default". Days come from the third
    // field, or from the fourth when the third is empty or not a number ("x" gives 2). 400 days is
    // clamped to MaxCatchUpDays, and a mode given without days yields 0 days.
    const struct {
        cCatchUpAttributes own;
        cCatchUp expected;
    } catchUps[] = {
        {{"Default", "http://c.example/{utc}", "7", ""}, {"default", "http://c.example/{utc}", 7}},
        {{"", "http://c.example/{start}", "", "5"}, {"default", "http://c.example/{start}", 5}},
        {{"flussonic", "", "", ""}, {"flussonic", "", 0}},
        {{"xc", "", "400", ""}, {"xc", "", MaxCatchUpDays}},
        {{"shift", "", "x", "2"}, {"shift", "", 2}},
        {{"", "", "", ""}, {"append", "?utc={utc}", 3}},        // the list's, for a channel without its own
        {{"", "", "7", ""}, {}},                                 // days alone say nothing
        {{"de fault", "", "", ""}, {}},                          // not a mode word
        {{"default", "http://c.example/\n{utc}", "", ""}, {}},   // a line break in the template
    };
    for (const auto& row : catchUps) {
        const cCatchUp got = catchUpOf(row.own, list);
        // cCatchUp is compared with ==; the stream shows mode, source and days of what came back
        // when it differs.
        EXPECT_TRUE(got == row.expected) << row.own.mode << "|" << row.own.source << " -> " << got.mode << "|"
                                         << got.source << "|" << got.days;
    }
    // When neither the entry nor the list says anything, there is no catch-up.
    EXPECT_TRUE(catchUpOf(none, none).empty());
}

// Numbers, logos and catch-up travel from the list into the catalogue's
// side tables, and the player reads them back: numbers order the channels
// under a type and name them for zapping by number.
TEST(M3uImport, NumbersLogosAndCatchUpReachTheCatalogue)
{
    // The #EXTM3U line sets list-wide catch-up (shift, 2 days), which Bravo inherits because it
    // has none of its own.
    const std::string playlist =
        "#EXTM3U catchup=\"shift\" catchup-days=\"2\"\n"
        "#EXTINF:-1 tvg-chno=\"3\" tvg-logo=\"https://logos.example/c.png\" group-title=\"News\","
        "Charlie\nhttp://a.example/c\n"
        "#EXTINF:-1 tvg-chno=\"1\" group-title=\"News\" catchup=\"default\" "
        "catchup-source=\"http://a.example/a?from={utc}\" catchup-days=\"7\",alpha\nhttp://a.example/a\n"
        "#EXTINF:-1 group-title=\"News\",Bravo\nhttp://a.example/b\n"
        "#EXTINF:-1 tvg-chno=\"2\" tvg-logo=\"file:///etc/passwd\" group-title=\"News\",Delta\nhttp://a.example/d\n"
        // A second entry of Charlie: its logo and number stay the first's.
        "#EXTINF:-1 tvg-chno=\"9\" tvg-logo=\"https://logos.example/other.png\" group-title=\"News\","
        "Charlie\nhttp://b.example/c\n";
    cTempFolder folder;
    const cRun run = importM3u(folder, playlist, folder.file("database"));
    ASSERT_EQ(run.status, 0) << run.err;
    cPlayerDatabase database;
    ASSERT_TRUE(database.open(kestrel::fromUtf8(folder.path())));
    // One valid number is enough for hasChannelNumbers to report true.
    EXPECT_TRUE(database.hasChannelNumbers());
    EXPECT_EQ(database.channelNumber(u"Charlie"), 3);
    // Bravo has no tvg-chno, so its number reads as 0.
    EXPECT_EQ(database.channelNumber(u"Bravo"), 0);
    EXPECT_EQ(database.channelWithNumber(2), u"Delta");
    // 9 was given only by the second Charlie entry, whose number gives way to the first's 3, so no
    // channel holds 9.
    EXPECT_EQ(database.channelWithNumber(9), u"");
    std::vector<std::u16string> names;
    ASSERT_TRUE(database.names(u"Unknown", u"News", names));
    // Numbered channels come first in number order (alpha 1, Delta 2, Charlie 3), then the
    // unnumbered Bravo. The lower-case alpha leading the list shows the order follows numbers, not
    // names.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"Delta", u"Charlie", u"Bravo"}));

    EXPECT_EQ(database.channelLogo(u"Charlie"), "https://logos.example/c.png");
    EXPECT_EQ(database.channelLogo(u"Delta"), "");
    // Only Charlie's first logo is stored; the second entry's other.png is not.
    EXPECT_EQ(database.allChannelLogos(), (std::vector<std::string>{"https://logos.example/c.png"}));

    // alpha's own catch-up attributes win over the list-wide ones.
    EXPECT_TRUE(database.catalogueCatchUp(u"http://a.example/a") ==
                (cCatchUp{"default", "http://a.example/a?from={utc}", 7}));
    EXPECT_TRUE(database.catalogueCatchUp(u"http://a.example/b") == (cCatchUp{"shift", "", 2}));
    database.close();

    // A list without any of them makes none of the tables, and reads as none.
    cTempFolder plain;
    // With no number, logo or catch-up in the list, none of the three side tables is created.
    ASSERT_EQ(importM3u(plain, "#EXTINF:-1,Plain\nhttp://a.example/p\n", plain.file("database")).status, 0);
    for (const std::string& row : schemaOf(plain.file("database"))) {
        EXPECT_EQ(row.find("channel_number"), std::string::npos) << row;
        EXPECT_EQ(row.find("channel_logo"), std::string::npos) << row;
        EXPECT_EQ(row.find("channel_catchup"), std::string::npos) << row;
    }
    ASSERT_TRUE(database.open(kestrel::fromUtf8(plain.path())));
    // Without a channel_number table, the player reports that there are no channel numbers.
    EXPECT_FALSE(database.hasChannelNumbers());
    EXPECT_EQ(database.channelLogo(u"Plain"), "");
    EXPECT_TRUE(database.catalogueCatchUp(u"http://a.example/p").empty());
    EXPECT_TRUE(database.allChannelLogos().empty());
}
