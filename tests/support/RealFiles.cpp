/*
 * Holds a fixed table of real sample files, each produced by a shell command that external tools
 * run in a scratch folder, together with the outcome each one expects. CanMake checks that every
 * listed tool and any required file exist. MakeRealFile then clears the folder, runs the command
 * there and reads back the file named out that the command must leave. The macros only assemble
 * command text and are undefined right after the table.
 */
#include "RealFiles.h"

#include <sstream>

#include "Fixtures.h"

namespace keldrin::test {

namespace {

// Python of the distribution, which carries the office-document modules.
#define PY "$(command -v /usr/bin/python3 || command -v python3)"
// Video prefix: a generated 32x32 test pattern at 25 fps for 0.4 s, which is 10 frames. Entries
// append the codec, the format and out.
#define FFV "ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=25 -t 0.4 "
// Audio prefix: a 0.3 s sine tone. Entries append the codec options, the format and out.
#define FFA "ffmpeg -v error -y -f lavfi -i sine=d=0.3 "
// Makes a.jpg and chains with &&, so a failing step stops the whole command with a non-zero
// status.
#define JPEG "convert -size 64x48 gradient:red-blue a.jpg && "
// The small text input that most archive and document entries pack.
#define TEXT "printf 'hello there' > t.txt && "
// Five text files of growing size: seq 1 300, seq 1 600 and so on up to seq 1 1500.
#define SOME_TEXTS "for i in 1 2 3 4 5; do seq 1 $((i*300)) > f$i.txt; done && "
// Gives soffice a profile inside the scratch folder, where the command runs. The converted file
// keeps the input's base name with a new extension, which the entry then renames to out.
#define OFFICE "soffice -env:UserInstallation=file://$PWD/profile --headless --convert-to "
// Writes a one-page flat presentation document, a.fodp, for soffice to convert.
#define SLIDE                                                                                \
    "printf '%s' '<?xml version=\"1.0\"?><office:document "                                  \
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "                     \
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "                      \
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "                         \
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "                \
    "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"><office:body>"      \
    "<office:presentation><draw:page draw:name=\"p1\"><draw:frame svg:x=\"2cm\" "            \
    "svg:y=\"2cm\" svg:width=\"10cm\" svg:height=\"3cm\"><draw:text-box><text:p>hello"       \
    "</text:p></draw:text-box></draw:frame></draw:page></office:presentation></office:body>" \
    "</office:document>' > a.fodp && "
// Writes a minimal tune header; each entry appends its own notes.
#define TUNE "printf 'X:1\\nT:t\\nM:4/4\\nL:1/8\\nK:C\\n' > t.abc && "
// System documentation files. The entries that use them also name them as their required file, so
// CanMake reports them as missing instead of letting the command fail.
#define MIME_PDF "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"
#define FONTCONFIG_PDF "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz"

using enum Carve;

// The first three fields are the name, the space-separated tools CanMake checks and the command
// MakeRealFile runs. The last field, when given, is the file CanMake requires. Each command must
// leave its result in out, which is why archivers write elsewhere and then mv.
const RealFile kFiles[] = {
    // Pictures. JPEG, PNG and GIF end where their structure ends (a JPEG thumbnail inside its
    // Exif segment is stepped over), whatever follows them in their last sector.
    {"JpegJfif", "convert", JPEG "cp a.jpg out", "jpg", "ffd8ffe0", kStructureEnd},
    {"JpegExifWithoutJfif", "convert",
     JPEG
     "{ head -c 2 a.jpg; printf '\\377\\341\\000\\026Exif\\000\\000II*\\000\\010\\000\\000\\000"
     "\\000\\000\\000\\000\\000\\000'; tail -c +21 a.jpg; } > out",
     "jpg", "ffd8ffe10016457869660000", kStructureEnd},
    {"JpegStartingWithQuantisationTables", "convert",
     "convert -size 64x48 gradient:red-blue -strip a.jpg && { head -c 2 a.jpg; tail -c +21 a.jpg; "
     "} > out",
     "jpg", "ffd8ffdb", kStructureEnd},
    {"JpegWithExifThumbnail", "convert exiftool",
     "convert -size 160x120 gradient:red-blue jpg:out && convert -size 96x72 gradient:blue-red "
     "t.jpg "
     "&& exiftool -q -overwrite_original '-ThumbnailImage<=t.jpg' out",
     "jpg", "ffd8ffe0", kStructureEnd},
    // Ten scans with Huffman tables between them: markers after scan data that are no end.
    {"JpegProgressive", "convert",
     "convert -seed 5 -size 300x200 plasma:fractal -interlace JPEG -quality 90 jpg:out", "jpg",
     "ffd8ffe0", kStructureEnd},
    // Larger than one 64 KiB read-ahead chunk.
    {"JpegSpanningChunks", "convert",
     "convert -seed 7 -size 400x300 plasma:fractal -quality 95 jpg:out", "jpg", nullptr,
     kStructureEnd},
    {"PngSpanningChunks", "convert", "convert -seed 7 -size 200x150 plasma:fractal png:out", "png",
     nullptr, kStructureEnd},
    {"GifSpanningChunks", "convert", "convert -seed 7 -size 400x300 plasma:fractal gif:out", "gif",
     nullptr, kStructureEnd},
    {"TiffSpanningChunks", "convert",
     "convert -size 200x150 gradient:red-blue -compress none tiff:out", "tif"},
    {"Png", "convert", "convert -size 16x16 xc:red png:out", "png", nullptr, kStructureEnd},
    {"Gif", "convert", "convert -size 16x16 xc:red gif:out", "gif", nullptr, kStructureEnd},
    {"GifAnimated", "convert",
     "convert -delay 10 -seed 3 -size 48x48 plasma:fractal plasma:fractal plasma:fractal gif:out",
     "gif", nullptr, kStructureEnd},
    {"BmpVersion3", "convert", "convert -size 16x16 xc:red BMP3:out", "bmp"},
    {"BmpDefaultHasALargerHeader", "convert", "convert -size 16x16 xc:red bmp:out", "", nullptr,
     kNotRecognised},
    {"Tiff", "convert", "convert -size 16x16 xc:red tiff:out", "tif"},
    {"TiffTwoPagesBigEndian", "convert",
     "convert -size 40x30 gradient:red-blue -size 16x16 xc:blue -endian MSB tiff:out", "tif"},
    {"TiffTiledLzw", "convert",
     "convert -size 64x64 gradient:red-blue -compress lzw -define tiff:tile-geometry=32x32 "
     "tiff:out",
     "tif"},
    {"Psd", "convert", "convert -size 16x16 xc:red psd:out", "psd", nullptr, kToNextFile},
    {"IconWithTwoImages", "convert",
     "convert -size 32x32 xc:red -define icon:auto-resize=32,16 ico:out", "ico"},
    // Archives, databases and fonts.
    {"Zip", "zip", TEXT "zip -q out.zip t.txt && mv out.zip out", "zip"},
    {"ZipSpanningChunks", "zip",
     "head -c 150000 /dev/urandom > r.bin && zip -q out.zip r.bin && mv out.zip out", "zip"},
    {"Zip64", "zip", TEXT "zip -q -fz out.zip t.txt && mv out.zip out", "zip"},
    {"ZipBy7z", "7z", TEXT "7z a -tzip -bd out.zip t.txt >/dev/null && mv out.zip out", "zip"},
    {"ZipWithComment", "zip", TEXT "echo 'a comment' | zip -q -z out.zip t.txt && mv out.zip out",
     "zip"},
    // An archive this small keeps its header unpacked: the 7z rule has no end for it.
    {"SevenZip", "7z", TEXT "7z a -bd out.7z t.txt >/dev/null && mv out.7z out", "7z", nullptr,
     kToNextFile},
    {"SevenZipWithPackedHeader", "7z",
     SOME_TEXTS "7z a -bd out.7z f*.txt >/dev/null && mv out.7z out", "7z"},
    {"GzipBest", "gzip", TEXT "gzip -9 -c t.txt > out", "gz", nullptr, kToNextFile},
    {"GzipFastest", "gzip", TEXT "gzip -1 -c t.txt > out", "gz", nullptr, kToNextFile},
    {"GzipDefaultLevelIsNotRecognised", "gzip", TEXT "gzip -c t.txt > out", "", nullptr,
     kNotRecognised},
    {"Sqlite", "sqlite3", "sqlite3 out 'create table t(x); insert into t values(1);'", "db",
     nullptr, kToNextFile},
    {"DejaVuFont", "cp", "cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf out", "ttf", nullptr,
     kExact, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"DejaVuMonoFont", "cp", "cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf out",
     "ttf", nullptr, kExact, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"},
    {"Cabinet", "gcab", TEXT "gcab -c out t.txt", "cab"},
    // Documents.
    {"ExcelWorkbook", "python3",
     PY " -c \"import xlwt; b=xlwt.Workbook(); b.add_sheet('a').write(0,0,'x'); b.save('out')\"",
     "xls"},
    {"WordDocument", "soffice", TEXT OFFICE "doc t.txt >/dev/null 2>&1 && mv t.doc out", "doc"},
    {"PowerPointPresentation", "soffice", SLIDE OFFICE "ppt a.fodp >/dev/null 2>&1 && mv a.ppt out",
     "ppt"},
    {"WordPackage", "python3",
     PY " -c \"import docx; d=docx.Document(); d.add_paragraph('hello'); d.save('out')\"", "docx"},
    {"ExcelPackage", "python3",
     PY " -c \"import openpyxl; w=openpyxl.Workbook(); w.active['A1']='x'; w.save('out')\"",
     "xlsx"},
    {"PresentationPackage", "python3",
     PY " -c \"import zipfile; z=zipfile.ZipFile('out','w',zipfile.ZIP_DEFLATED);"
        "z.writestr('[Content_Types].xml','<Types/>'); z.writestr('_rels/.rels','<R/>');"
        "z.writestr('ppt/presentation.xml','<p/>'); z.close()\"",
     "pptx"},
    {"ShippedPdf", "cp", "cp " MIME_PDF " out", "pdf", nullptr, kExact, MIME_PDF},
    {"ShippedCompressedPdf", "zcat", "zcat " FONTCONFIG_PDF " > out", "pdf", nullptr, kExact,
     FONTCONFIG_PDF},
    // With cross-reference tables the first page's "%%EOF" stands near the start; the file ends
    // at the last one.
    {"LinearizedPdf", "qpdf", "qpdf --linearize --object-streams=disable " MIME_PDF " out", "pdf",
     nullptr, kExact, MIME_PDF},
    // Video and audio.
    {"Mp4", "ffmpeg", FFV "-c:v mpeg4 -f mp4 out", "mp4"},
    {"Mp4SpanningChunks", "ffmpeg",
     "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v mpeg4 -f mp4 out",
     "mp4"},
    {"Mp4MovieBoxFirst", "ffmpeg", FFV "-c:v mpeg4 -movflags +faststart -f mp4 out", "mp4"},
    {"Mp4Fragmented", "ffmpeg", FFV "-c:v mpeg4 -movflags frag_keyframe+empty_moov -g 5 -f mp4 out",
     "mp4"},
    {"QuickTime", "ffmpeg", FFV "-c:v mpeg4 -f mov out", "mov"},
    {"ThreeGp", "ffmpeg", FFV "-c:v mpeg4 -f 3gp out", "3gp"},
    {"Matroska", "ffmpeg", FFV "-c:v mpeg4 -f matroska out", "mkv", nullptr, kToNextFile},
    {"FlashVideo", "ffmpeg", FFV "-c:v flv1 -f flv out", "flv", nullptr, kToNextFile},
    {"Avi", "ffmpeg", FFV "-c:v mpeg4 -f avi out", "avi"},
    // ffmpeg writes neither a program end code nor a sequence end code.
    {"MpegProgramStream", "ffmpeg", FFV "-c:v mpeg1video -f mpeg out", "mpeg", nullptr,
     kToNextFile},
    {"DvdProgramStream", "ffmpeg", FFV "-c:v mpeg2video -f vob out", "mpeg", nullptr, kToNextFile},
    {"MpegVideoElementaryStream", "ffmpeg", FFV "-c:v mpeg1video -f mpeg1video out", "mpeg",
     nullptr, kToNextFile},
    {"TransportStream", "ffmpeg", FFV "-c:v mpeg2video -f mpegts out", "ts"},
    {"Mxf", "ffmpeg", FFV "-c:v mpeg2video -f mxf out", "mxf", nullptr, kToNextFile},
    {"Asf", "ffmpeg", FFV "-c:v wmv2 -f asf out", "wmv"},
    // ffmpeg writes no index chunk.
    {"RealMedia", "ffmpeg", FFV "-c:v rv10 -f rm out", "rmvb", nullptr, kToNextFile},
    {"Midi", "abc2midi", TUNE "echo 'CDEF GABc|cBAG FEDC|]' >> t.abc && abc2midi t.abc -o out",
     "mid"},
    // Two voices and a tempo track, the track headers lying in later read-ahead chunks.
    {"MidiThreeTracksSpanningChunks", "abc2midi",
     TUNE "{ echo V:1; for i in $(seq 1500); do printf 'CDEF GABc|'; done; echo; echo V:2; "
          "for i in $(seq 1500); do printf 'C,2E,2G,2C2|'; done; echo ']'; } >> t.abc && "
          "abc2midi t.abc -o out",
     "mid"},
    {"Wav", "ffmpeg", FFA "-f wav out", "wav"},
    // Without an ID3v1 trailer an MP3 has no end of its own.
    {"Mp3WithId3", "ffmpeg", FFA "-c:a libmp3lame -f mp3 out", "mp3", nullptr, kToNextFile},
    {"Mp3WithId3AndTrailer", "ffmpeg",
     FFA "-c:a libmp3lame -metadata title=tone -write_id3v1 1 -f mp3 out", "mp3"},
    {"Mp3WithoutId3IsNotRecognised", "ffmpeg", FFA "-c:a libmp3lame -id3v2_version 0 -f mp3 out",
     "", nullptr, kNotRecognised},
};

#undef PY
#undef FFV
#undef FFA
#undef JPEG
#undef TEXT
#undef SOME_TEXTS
#undef OFFICE
#undef SLIDE
#undef TUNE
#undef MIME_PDF
#undef FONTCONFIG_PDF

}  // namespace

// A span over the static array, valid for the whole run.
std::span<const RealFile> RealFiles() {
    return kFiles;
}

// Splits tool on whitespace, so "convert exiftool" needs both tools. The first missing one is
// named in why, which may be null.
bool CanMake(const RealFile& file, std::string* why) {
    std::istringstream tools(file.tool);
    std::string tool;
    while (tools >> tool) {
        if (!HaveTool(tool)) {
            if (why) *why = tool + " is not installed";
            return false;
        }
    }
    std::error_code ec;
    // Uses the error-code form of exists, so a path that cannot be checked counts as missing
    // instead of throwing.
    if (file.needsFile && !std::filesystem::exists(file.needsFile, ec)) {
        if (why) *why = std::string(file.needsFile) + " is not there";
        return false;
    }
    return true;
}

std::vector<uint8_t> MakeRealFile(const RealFile& file, const std::filesystem::path& folder,
                                  std::string* error) {
    std::error_code ec;
    // Clearing the folder first means an out left by an earlier run is never read as this run's
    // result. Errors here are ignored.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    // The command runs from inside the folder, so relative names such as out land there.
    const CommandResult r = RunShell("cd " + ShellQuote(folder.string()) + " && " + file.command);
    if (r.status != 0) {
        // The message carries the name, the command and the captured output for the test's failure
        // text.
        if (error) *error = std::string(file.name) + ": " + file.command + "\n" + r.output;
        return {};
    }
    std::vector<uint8_t> bytes = ReadWholeFile(folder / "out");
    // An empty or missing out, which reads as empty, is reported through error but still returned
    // as an empty vector.
    if (bytes.empty() && error) *error = std::string(file.name) + ": no output";
    return bytes;
}

}  // namespace keldrin::test
