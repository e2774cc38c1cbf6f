// The keldrin command line: a thin front end over the calls the desktop program makes.
#include <CLI/CLI.hpp>

#include "cli/Commands.h"

namespace {

using keldrin::cli::ScanOptions;
using keldrin::cli::TypeOptions;

// Both options fill the same TypeOptions and split on commas, so "--types photo,video" gives two
// items; excludes makes the parser reject giving both.
void AddTypeOptions(CLI::App* command, TypeOptions* types) {
    auto* byType = command
                       ->add_option("--types", types->types,
                                    "file types: photo,audio,video,document,archive,others")
                       ->delimiter(',');
    auto* byExt = command->add_option("--ext", types->extensions, "file extensions: jpg,png,...")
                      ->delimiter(',');
    byType->excludes(byExt);
}

// Shared by scan, list and recover: mode accepts only fast or deep and defaults to fast, and
// SOURCE is a required positional argument.
void AddScanOptions(CLI::App* command, ScanOptions* options) {
    command->add_option("--mode", options->mode, "scan mode")
        ->check(CLI::IsMember({"fast", "deep"}))
        ->default_val("fast");
    command->add_flag("--restart", options->restart,
                      "deep: discard an earlier scan of the region instead of continuing it");
    command->add_flag("--whole", options->whole,
                      "deep: sweep the whole region, also where the file system says it is in use");
    command
        ->add_option("SOURCE", options->source,
                     "image file, device node, disk:N or disk:N:START:COUNT")
        ->required();
}

}  // namespace

// Each subcommand's callback runs during parsing and stores its Run function's return value in
// status, which main returns.
int main(int argc, char** argv) {
    CLI::App app{"keldrin: recover deleted files from FAT and NTFS media"};
    // Exactly one subcommand must be named; without one, parsing throws and the error goes through
    // app.exit.
    app.require_subcommand(1);
    int status = 0;

    std::string detectSource;
    auto* detect = app.add_subcommand("detect", "show the file system the factory recognises");
    detect
        ->add_option("SOURCE", detectSource,
                     "image file, device node, disk:N or disk:N:START:COUNT")
        ->required();
    // Callbacks capture locals by reference; those locals live until main returns, after parse has
    // finished.
    detect->callback([&] { status = keldrin::cli::RunDetect(detectSource); });

    bool disksAll = false, disksJson = false;
    auto* disks = app.add_subcommand("disks", "list the disks, volumes and gaps that can be scanned");
    disks->add_flag("--all", disksAll, "also disks that are not removable");
    disks->add_flag("--json", disksJson, "JSON output");
    disks->callback([&] { status = keldrin::cli::RunDisks(disksAll, disksJson); });

    auto* log = app.add_subcommand("log", "look inside scan logs");
    // "log" itself does nothing and needs one of show, list or forget.
    log->require_subcommand(1);
    std::string logPath;
    TypeOptions logTypes;
    bool logJson = false;
    auto* show = log->add_subcommand("show", "count, root listing or filtered files of a log");
    show->add_option("LOG", logPath,
                     "FOLDER/NAME of the store's main file (FOLDER may be "
                     "relative to the ScanLog folder)")
        ->required();
    AddTypeOptions(show, &logTypes);
    show->add_flag("--json", logJson, "JSON output");
    show->callback([&] { status = keldrin::cli::RunLogShow(logPath, logTypes, logJson); });
    bool logListJson = false;
    auto* logList = log->add_subcommand("list", "the deep scans on record, to continue or forget");
    logList->add_flag("--json", logListJson, "JSON output");
    logList->callback([&] { status = keldrin::cli::RunLogList(logListJson); });
    std::string forget;
    auto* logForget = log->add_subcommand("forget", "delete a deep scan on record");
    logForget->add_option("SCAN", forget, "its number in 'log list', or its folder")->required();
    logForget->callback([&] { status = keldrin::cli::RunLogForget(forget); });

    ScanOptions scanOptions;
    auto* scan = app.add_subcommand("scan", "scan a source and count what was found");
    AddScanOptions(scan, &scanOptions);
    scan->callback([&] { status = keldrin::cli::RunScan(scanOptions); });

    // Each scanning subcommand binds its own ScanOptions, so only the options of the chosen
    // subcommand are filled.
    ScanOptions listOptions;
    auto* list = app.add_subcommand("list", "scan a source and list the found entries");
    AddScanOptions(list, &listOptions);
    AddTypeOptions(list, &listOptions.types);
    list->add_flag("--json", listOptions.json, "JSON output");
    list->callback([&] { status = keldrin::cli::RunList(listOptions); });

    ScanOptions recoverOptions;
    auto* recover = app.add_subcommand("recover", "scan a source and recover the found files");
    AddScanOptions(recover, &recoverOptions);
    AddTypeOptions(recover, &recoverOptions.types);
    recover->add_option("--to", recoverOptions.destination, "destination folder")->required();
    auto* keep = recover->add_flag("--keep-folders", recoverOptions.keepFolders,
                                   "recreate the found folder tree instead of type folders");
    // Excluding by name works because AddTypeOptions has just added --types and --ext to this
    // subcommand; giving --keep-folders with either is rejected.
    keep->excludes("--types")->excludes("--ext");
    // Split on commas, so each item is one REGION:ORIGIN:ID triple.
    recover
        ->add_option("--only", recoverOptions.only,
                     "only these files: REGION:ORIGIN:ID,... as 'list --json' prints them")
        ->delimiter(',');
    recover->callback([&] { status = keldrin::cli::RunRecover(recoverOptions); });

    std::string imageSource, imageDestination;
    bool imageRestart = false;
    auto* image =
        app.add_subcommand("image", "copy a disk, a disk region or an image into an image file");
    image
        ->add_option("SOURCE", imageSource,
                     "device node, disk:N, disk:N:START:COUNT or image file")
        ->required();
    // The map file FILE.map is what --restart discards instead of continuing.
    image->add_option("--to", imageDestination, "the image file (its map is FILE.map)")->required();
    image->add_flag("--restart", imageRestart, "start over instead of continuing FILE.map");
    image->callback([&] {
        status = keldrin::cli::RunImage(imageSource, imageDestination, imageRestart);
    });

    // Help and parse errors arrive as ParseError; app.exit prints them and returns the matching
    // exit code.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    // Reached only after a successful parse, when one subcommand's callback has set status.
    return status;
}
