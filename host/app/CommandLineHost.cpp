#include "host/app/CommandLineHost.h"

#include <QOpenGLFunctions_3_3_Core>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "host/app/CommandLineHostProgress.h"
#include "host/app/CommandLineHostSettings.h"
#include "host/app/CommandLineHostText.h"
#include "host/app/InPlaceChanges.h"
#include "host/app/PluginLoader.h"
#include "host/app/SampleData.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/core/util/StringUtils.h"
#include "host/core/util/WorkBound.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/state/Framebuffer.h"
#include "host/io/DataWriter.h"
#include "host/io/MetaImage.h"
#include "host/io/MetaImageHeader.h"

namespace Kalvenor {

namespace {

namespace fs = std::filesystem;
using CommandLineHostText::printable;

enum class Option { Input, Labels, Set, Output };

struct OptionName {
    char const* name;
    Option option;
};

constexpr OptionName kOptions[] = {{"--input", Option::Input},
                                   {"--labels", Option::Labels},
                                   {"--set", Option::Set},
                                   {"--output", Option::Output}};

bool isHelpOption(std::string const& argument) {
    return argument == "-h" || argument == "--help";
}

/// The setting with which an algorithm also lists its advanced settings.
constexpr char const* kAdvancedControls = "showAdvancedControls";

/// Channel `channel` of every frame of `set`, as a set of one-channel frames with the same frame
/// matrices and modality; null when a frame is not in memory or of a type without a memory form.
std::unique_ptr<SharedImageSet> channelOf(SharedImageSet const& set, int channel) {
    auto result = std::make_unique<SharedImageSet>();
    result->setModality(set.modality());
    for (int f = 0; f < set.size(); ++f) {
        MemImage const* frame = set.mem(f);
        if (!frame || channel >= frame->channels()) return nullptr;
        ImageDescriptor descriptor = frame->descriptor();
        descriptor.channels = 1;
        std::unique_ptr<MemImage> single = MemImage::create(descriptor);
        if (!single) return nullptr;
        std::uint64_t const pixels = single->elementCount();
        std::uint64_t const channels = std::uint64_t(frame->channels());
        bool const copied = dispatchPixelType(frame->pixelType(), [&](auto tag) {
            using T = typename decltype(tag)::type;
            T const* from = static_cast<TypedImage<T> const*>(frame)->pointer() + channel;
            T* to = static_cast<TypedImage<T>*>(single.get())->pointer();
            for (std::uint64_t p = 0; p < pixels; ++p) to[p] = from[p * channels];
        });
        if (!copied) return nullptr;
        result->add(std::shared_ptr<Image>(std::move(single)), set.matrix(f));
    }
    return result;
}

/// A file name made of the output's name: letters, digits, '-', '_' and '.', never a path.
std::string fileNameFor(std::string const& name, int index, std::set<std::string>& used) {
    std::string base;
    for (char c : name)
        base += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (base.empty() || base.find_first_not_of('_') == std::string::npos)
        base = "output" + std::to_string(index);
    std::string candidate = base;
    for (int n = 2; used.count(candidate); ++n) candidate = base + "-" + std::to_string(n);
    used.insert(candidate);
    return candidate + ".mhd";
}

/// The channel number k of a file name "<stem>-channel<k>.mhd"; nothing for other names.
std::optional<int> channelOfFileName(std::string const& fileName, std::string const& stem) {
    std::string const prefix = stem + "-channel";
    std::string const end = ".mhd";
    if (fileName.size() <= prefix.size() + end.size() || !String::startsWith(fileName, prefix) ||
        fileName.compare(fileName.size() - end.size(), end.size(), end) != 0)
        return std::nullopt;
    std::string const digits = fileName.substr(prefix.size(), fileName.size() - prefix.size() - end.size());
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(digits);
}

/// Removes what an earlier run wrote for the image result `stem` in `folder` and the result just
/// written there did not replace: the single file "<stem>.mhd" of a result now written as
/// `channels` channel files, and the channel files "<stem>-channel<k>.mhd" from k = `channels` on
/// (all of them for a result now in one file, `channels` 0). Only images this program wrote go
/// (`MetaImage::remove`), never a file of this run (`writtenNow`).
void removeEarlierResult(std::string const& folder, std::string const& stem, int channels,
                         std::set<std::string> const& writtenNow) {
    std::vector<std::string> earlier;
    if (channels > 0) earlier.push_back(stem + ".mhd");
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        std::string const fileName = it->path().filename().string();
        if (std::optional<int> const channel = channelOfFileName(fileName, stem);
            channel && *channel >= channels)
            earlier.push_back(fileName);
    }
    for (std::string const& fileName : earlier)
        if (!writtenNow.count(fileName)) MetaImage::remove((fs::path(folder) / fileName).string());
}

/// The algorithm's settings as the command line takes them.
Properties settingsOf(Algorithm const& algorithm) {
    Properties configuration;
    algorithm.configuration(&configuration);
    CommandLineHostSettings::addHostRules(algorithm, configuration);
    return configuration;
}

std::string noGlContext() {
    return "no OpenGL context available: " + GL::Context::lastError();
}

bool makeFolder(std::string const& path, std::string& error) {
    std::error_code code;
    fs::create_directories(path, code);
    if (fs::is_directory(path, code)) return true;
    error = "cannot create the folder " + printable(path);
    return false;
}

/// Why the file at `path` cannot be read as `what`, before any reader looks at it; empty when it is
/// a regular file.
std::string unreadable(std::string const& path, std::string const& what) {
    std::error_code code;
    fs::file_status const status = fs::status(path, code);
    if (status.type() == fs::file_type::not_found) return what + " " + printable(path) + " does not exist";
    if (code) return "cannot reach " + what + " " + printable(path) + ": " + code.message();
    if (!fs::is_regular_file(status)) return what + " " + printable(path) + " is not a regular file";
    return {};
}

/// The folders holding the files an input is read from: the header's, and those its header, pixel
/// data file and data components file lie in once links are resolved.
std::vector<fs::path> foldersOfInput(std::string const& path) {
    fs::path const header(path);
    fs::path const headerFolder = header.parent_path().empty() ? fs::path(".") : header.parent_path();
    std::vector<fs::path> files = {header, headerFolder / (header.stem().string() + ".components")};
    MetaImageHeader parsed;
    MetaImage::loadSharedImage(path, &parsed, true, true, true);
    if (!parsed.isLocal()) files.push_back(headerFolder / parsed.dataFile);
    std::vector<fs::path> folders = {headerFolder};
    for (fs::path const& file : files) {
        std::error_code code;
        if (fs::path const resolved = fs::canonical(file, code); !code)
            folders.push_back(resolved.parent_path());
    }
    return folders;
}

}  // namespace

/// The arguments of `run` and `help`.
struct CommandLineHost::Request {
    std::string id;
    std::vector<std::string> inputs;
    std::optional<std::string> labels;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::string> output;
    bool helpRequested = false;

    /// Reads the arguments after the command name: the algorithm id (the one bare argument) and the
    /// options in `allowed`. Returns an error message, or nothing.
    std::string parse(std::vector<std::string> const& arguments, std::string const& command,
                      std::set<Option> const& allowed) {
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            std::string const& argument = arguments[i];
            if (isHelpOption(argument)) {
                helpRequested = true;
                continue;
            }
            if (String::startsWith(argument, "--")) {
                std::size_t const equals = argument.find('=');
                std::string const name = argument.substr(0, equals);
                auto const* known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                                 [&](OptionName const& o) { return name == o.name; });
                if (name == "--help" || name == "--version") return "option " + name + " takes no value";
                if (known == std::end(kOptions)) return "unknown option " + printable(name);
                if (!allowed.count(known->option)) return command + " takes no " + name + " option";
                std::string value;
                if (equals != std::string::npos) {
                    value = argument.substr(equals + 1);
                } else if (i + 1 < arguments.size() && !String::startsWith(arguments[i + 1], "--")) {
                    value = arguments[++i];
                }
                if (value.empty()) return name + " needs a value";
                if (std::string error = store(known->option, name, value); !error.empty()) return error;
            } else if (argument.size() > 1 && argument[0] == '-') {
                return "unknown option " + printable(argument);
            } else if (id.empty()) {
                id = argument;
            } else {
                return "unexpected argument '" + printable(argument) + "' (options start with --)";
            }
        }
        return {};
    }

private:
    std::string store(Option option, std::string const& name, std::string const& value) {
        switch (option) {
            case Option::Input:
                inputs.push_back(value);
                break;
            case Option::Labels:
                if (labels) return name + " may be given once";
                labels = value;
                break;
            case Option::Set: {
                auto const equals = value.find('=');
                if (equals == std::string::npos || equals == 0)
                    return "--set needs KEY=VALUE, got '" + printable(value) + "'";
                settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
                break;
            }
            case Option::Output:
                if (output) return name + " may be given once";
                output = value;
                break;
        }
        return {};
    }
};

CommandLineHost::CommandLineHost(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

std::string CommandLineHost::usage() {
    return "usage:\n"
           "  kalvenor-cli list\n"
           "  kalvenor-cli help [ID [--input FILE.mhd ...] [--labels FILE.mhd]]\n"
           "  kalvenor-cli run ID [--input FILE.mhd ...] [--labels FILE.mhd]\n"
           "                      [--set KEY=VALUE ...] --output DIR\n"
           "  kalvenor-cli sample DIR\n"
           "  kalvenor-cli check-gl\n"
           "  kalvenor-cli --help | --version\n"
           "Options take their value as the next argument or after '=' (--output=DIR).\n";
}

std::string CommandLineHost::version() {
    return std::string("kalvenor-cli ") + PluginLoader::hostVersion;
}

void CommandLineHost::routeQtMessagesToLog() {
    qInstallMessageHandler([](QtMsgType type, QMessageLogContext const&, QString const& message) {
        int const level = type == QtFatalMsg ? Log::Error : type == QtCriticalMsg ? Log::Warning : Log::Debug;
        KALVENOR_LOG(level, "Qt", message.toStdString());
    });
}

int CommandLineHost::run(std::vector<std::string> const& arguments) {
    // Memory that runs out outside an algorithm's run (reading an input, writing a result) fails the
    // command; it does not end the process with an abort.
    try {
        return dispatch(arguments);
    } catch (std::bad_alloc const&) {
    } catch (std::length_error const&) {
    } catch (Threading::ThreadStacks::Refused const& refused) {
        m_err << "kalvenor-cli: " << refused.what() << "\n";
        return BadArguments;
    } catch (std::system_error const& error) {
        // Nor does a thread that the system refuses to start (a limit on processes).
        if (error.code() != std::errc::resource_unavailable_try_again) throw;
        m_err << "kalvenor-cli: Could not start threads: " << error.code().message() << "\n";
        return BadArguments;
    }
    return fail(Failure, "Memory allocation failed");
}

int CommandLineHost::dispatch(std::vector<std::string> const& arguments) {
    if (arguments.empty()) return fail(BadArguments, "no command given");
    std::string const& command = arguments[0];
    if (isHelpOption(command)) {
        m_out << usage();
        return Success;
    }
    if (command == "--version") {
        if (arguments.size() > 1) return fail(BadArguments, "--version takes no arguments");
        m_out << version() << "\n";
        return Success;
    }
    if (command == "list") {
        if (arguments.size() == 2 && isHelpOption(arguments[1])) {
            m_out << usage();
            return Success;
        }
        return arguments.size() == 1 ? list() : fail(BadArguments, "list takes no arguments");
    }
    if (command == "help") return help(arguments);
    if (command == "run") return runAlgorithm(arguments);
    if (command == "sample") return sample(arguments);
    if (command == "check-gl")
        return arguments.size() == 1 ? checkGl() : fail(BadArguments, "check-gl takes no arguments");
    if (command.size() > 1 && command[0] == '-')
        return fail(BadArguments, "unknown option " + printable(command));
    return fail(BadArguments, "unknown command " + printable(command));
}

int CommandLineHost::fail(int code, std::string const& message) {
    m_err << "kalvenor-cli: " << message << "\n";
    if (code == BadArguments) m_err << usage();
    return code;
}

int CommandLineHost::list() {
    for (auto const& descriptor : FactoryRegistry::get().algorithmDescriptors())
        m_out << printable(descriptor.id) << "\t" << printable(descriptor.name) << "\n";
    return Success;
}

std::string CommandLineHost::loadData(Request const& request,
                                      std::vector<std::unique_ptr<SharedImageSet>>& data) {
    for (auto const& path : request.inputs) {
        if (std::string problem = unreadable(path, "the input"); !problem.empty()) return problem;
        auto set = MetaImage::load(path);
        if (!set) return "cannot read the input " + printable(path) + " (see the messages above)";
        data.push_back(std::move(set));
    }
    if (request.labels) {
        if (std::string problem = unreadable(*request.labels, "the label map"); !problem.empty())
            return problem;
        auto labels = MetaImage::load(*request.labels);
        if (!labels)
            return "cannot read the label map " + printable(*request.labels) + " (see the messages above)";
        labels->setModality(Data::LABEL);
        data.push_back(std::move(labels));
    }
    return {};
}

std::string CommandLineHost::outputHoldsAnInput(Request const& request) {
    std::vector<std::string> paths = request.inputs;
    if (request.labels) paths.push_back(*request.labels);
    for (std::string const& path : paths)
        for (fs::path const& folder : foldersOfInput(path)) {
            std::error_code code;
            if (fs::equivalent(folder, *request.output, code) && !code)
                return "the output folder " + printable(*request.output) + " holds the input " +
                       printable(path) +
                       ", which writing the results could replace; give another folder to --output";
        }
    return {};
}

int CommandLineHost::help(std::vector<std::string> const& arguments) {
    Request request;
    if (auto error = request.parse(arguments, "help", {Option::Input, Option::Labels}); !error.empty())
        return fail(BadArguments, error);
    if (request.id.empty() || request.helpRequested) {
        m_out << usage();
        return Success;
    }
    auto const descriptor = FactoryRegistry::get().algorithmDescriptor(request.id);
    if (descriptor.id.empty())
        return fail(BadArguments,
                    "unknown algorithm " + printable(request.id) + " (kalvenor-cli list shows the ids)");

    // The parameters belong to an algorithm object, which needs data it accepts: the given inputs, or
    // else the generated sample in the forms algorithms ask for.
    std::vector<std::unique_ptr<SharedImageSet>> data;
    std::unique_ptr<Algorithm> algorithm;
    if (!request.inputs.empty() || request.labels) {
        if (std::string error = loadData(request, data); !error.empty()) return fail(Failure, error);
        DataList inputs;
        for (auto const& set : data) inputs.add(set.get());
        algorithm = FactoryRegistry::get().instantiateAlgorithm(request.id, inputs);
        if (!algorithm)
            return fail(Failure, "algorithm " + printable(request.id) + " does not accept these inputs");
    } else {
        data.push_back(SampleData::volume());
        data.push_back(SampleData::labels());
        SharedImageSet* const volume = data[0].get();
        SharedImageSet* const labels = data[1].get();
        for (DataList const& inputs :
             {DataList(), DataList({volume}), DataList({volume, labels}), DataList({labels})}) {
            algorithm = FactoryRegistry::get().instantiateAlgorithm(request.id, inputs);
            if (algorithm) break;
        }
        if (!algorithm)
            return fail(Failure, "algorithm " + printable(request.id) +
                                     " does not accept the generated sample data; name inputs as for run: "
                                     "kalvenor-cli help ID --input FILE.mhd");
    }

    Properties configuration = settingsOf(*algorithm);
    m_out << printable(descriptor.id) << ": " << printable(descriptor.name) << "\n";
    if (configuration.params().empty()) {
        m_out << "No settings.\n";
        return Success;
    }
    m_out << "Settings (--set KEY=VALUE):\n";
    for (auto const& param : configuration.params())
        m_out << CommandLineHostSettings::describe(param) << "\n";
    // An algorithm lists its advanced settings only while its advanced controls are shown; `run`
    // takes them together with showAdvancedControls=true, so they are listed too, marked.
    auto const* toggle = std::as_const(configuration).find(kAdvancedControls);
    bool const* shown = toggle ? std::get_if<bool>(&toggle->value) : nullptr;
    if (shown && !*shown) {
        Properties reveal;
        reveal.setParamValue(kAdvancedControls, true);
        algorithm->configure(&reveal);
        Properties const all = settingsOf(*algorithm);
        for (auto const& param : all.params())
            if (!std::as_const(configuration).find(param.key))
                m_out << CommandLineHostSettings::describe(param) << ", advanced (with " << kAdvancedControls
                      << "=true)\n";
    }
    return Success;
}

int CommandLineHost::runAlgorithm(std::vector<std::string> const& arguments) {
    Request request;
    if (auto error =
            request.parse(arguments, "run", {Option::Input, Option::Labels, Option::Set, Option::Output});
        !error.empty())
        return fail(BadArguments, error);
    if (request.helpRequested) {
        m_out << usage();
        return Success;
    }
    if (request.id.empty()) return fail(BadArguments, "run needs an algorithm id");
    if (request.inputs.empty() && !request.labels)
        return fail(BadArguments, "run needs at least one --input or --labels");
    if (!request.output) return fail(BadArguments, "run needs --output");
    if (FactoryRegistry::get().algorithmDescriptor(request.id).id.empty())
        return fail(BadArguments,
                    "unknown algorithm " + printable(request.id) + " (kalvenor-cli list shows the ids)");

    // The data and the progress sink outlive the algorithm made on them.
    std::vector<std::unique_ptr<SharedImageSet>> data;
    if (std::string error = loadData(request, data); !error.empty()) return fail(Failure, error);
    if (std::string error = outputHoldsAnInput(request); !error.empty()) return fail(BadArguments, error);
    DataList inputs;
    std::vector<SharedImageSet*> inputSets;
    for (auto const& set : data) {
        inputs.add(set.get());
        inputSets.push_back(set.get());
    }
    // Algorithms that edit their inputs (paint a label map, for example) have those as results too.
    InPlaceChanges const changes(inputSets);
    std::unique_ptr<Progress> progress;
    if (m_progressTerminal) progress = std::make_unique<CommandLineHostProgress>(*m_progressTerminal);

    auto algorithm = FactoryRegistry::get().instantiateAlgorithm(request.id, inputs);
    if (!algorithm)
        return fail(Failure, "algorithm " + printable(request.id) + " does not accept these inputs");

    Properties configuration = settingsOf(*algorithm);
    // Some algorithms list further parameters once a setting asks for them
    // ("showAdvancedControls=true"): configure with the settings known so far and ask again.
    Properties known;
    for (auto const& [key, text] : request.settings) {
        PropertiesDetail::Value value;
        if (auto const* param = std::as_const(configuration).find(key))
            if (CommandLineHostSettings::parse(*param, text, value).empty()) known.setParamValue(key, value);
    }
    if (!known.params().empty()) {
        algorithm->configure(&known);
        configuration = settingsOf(*algorithm);
    }
    std::vector<std::string> keys;
    for (auto const& param : configuration.params()) keys.push_back(param.key);
    Properties settings;
    for (auto const& [key, text] : request.settings) {
        auto const* param = std::as_const(configuration).find(key);
        if (!param) {
            std::string message =
                "algorithm " + printable(request.id) + " has no parameter " + printable(key);
            std::vector<std::string> const matches = CommandLineHostSettings::closeMatches(key, keys);
            if (matches.empty()) {
                message += " (kalvenor-cli help " + printable(request.id) + " lists them)";
            } else {
                message += "; did you mean ";
                for (std::size_t i = 0; i < matches.size(); ++i)
                    message += (i ? " or " : "") + printable(matches[i]);
                message += "?";
            }
            return fail(BadArguments, message);
        }
        PropertiesDetail::Value value;
        if (std::string error = CommandLineHostSettings::parse(*param, text, value); !error.empty())
            return fail(BadArguments, error);
        std::visit([&, &key = key](auto const& v) { settings.setParam(key, v); }, value);
    }

    std::string folderError;
    if (!makeFolder(*request.output, folderError)) return fail(Failure, folderError);

    std::uint64_t const refusalsBefore = MemoryBudget::refusals();
    std::uint64_t const workRefusalsBefore = WorkBound::refusals();
    std::uint64_t const threadRefusalsBefore = Threading::ThreadStacks::refusals();
    std::optional<OwningDataList> output = AlgorithmUtils::execute(*algorithm, settings, progress.get());
    algorithm->setProgress(nullptr);
    progress.reset();  // clears its line before the results are printed
    int const status = algorithm->status();
    m_out << "status " << status << "\n";
    if (!output) {
        // A run refused because its buffers would not fit into memory asks for other inputs or
        // settings, as bad arguments do; the refusal above says how much it needs.
        if (MemoryBudget::refusals() != refusalsBefore) {
            m_err << "kalvenor-cli: algorithm " << printable(request.id)
                  << " refused the run: it needs more memory than the process can have\n";
            return BadArguments;
        }
        // So does a run whose threads the system would not start (a limit on processes, which
        // other programs of the user share); the refusal names them.
        if (Threading::ThreadStacks::refusals() != threadRefusalsBefore) {
            m_err << "kalvenor-cli: algorithm " << printable(request.id)
                  << " refused the run: the system would not start the threads it needs\n";
            return BadArguments;
        }
        // So does a run whose work, or a setting that sets it, is beyond a bound; the refusal names it.
        if (WorkBound::refusals() != workRefusalsBefore) {
            m_err << "kalvenor-cli: algorithm " << printable(request.id)
                  << " refused the run: its work or a setting would be beyond a bound\n";
            return BadArguments;
        }
        // And one that the algorithm refused for its inputs or settings (status 2), a value past the
        // bound the image sets among them; its error line says why.
        if (status == 2) {
            m_err << "kalvenor-cli: algorithm " << printable(request.id)
                  << " refused the run (status 2): see its error above\n";
            return BadArguments;
        }
        // An algorithm that needs the GPU fails when the context cannot be made; say so.
        if (!GL::Context::lastError().empty()) fail(Failure, noGlContext());
        return fail(Failure,
                    "algorithm " + printable(request.id) + " failed with status " + std::to_string(status));
    }

    std::vector<std::unique_ptr<Data>> const items = output->extractAll();
    std::vector<Data const*> results;
    for (auto const& item : items) results.push_back(item.get());
    for (SharedImageSet* changed : changes.changedSets()) results.push_back(changed);
    // Masks a run attached to its inputs are written as their explicit images.
    std::vector<std::unique_ptr<SharedImageSet>> const masks = changes.newMasks();
    for (auto const& mask : masks) results.push_back(mask.get());

    std::set<std::string> usedNames;
    // Files of this run, never taken for those of an earlier result.
    std::set<std::string> writtenNames;
    int index = 0;
    bool written = true;
    for (Data const* item : results) {
        ++index;
        std::string const extension = DataWriter::fileExtension(*item);
        if (extension.empty()) {
            m_err << "kalvenor-cli: output " << index << " (" << printable(item->describe())
                  << ") has no file format; not written\n";
            continue;
        }
        fs::path const name =
            fs::path(fileNameFor(item->name(), index, usedNames)).replace_extension(extension);
        // A MetaImage file holds a few channels only: a set with more (the probabilities of many
        // classes) is written as one file per channel, "<name>-channel<k>.mhd".
        auto const* set = dynamic_cast<SharedImageSet const*>(item);
        if (set && !set->empty() && set->img(0)->channels() > MetaImageHeader::kMaxChannels) {
            int const channels = set->img(0)->channels();
            bool allWritten = true;
            for (int channel = 0; channel < channels && allWritten; ++channel) {
                std::string const channelName = fileNameFor(
                    name.stem().string() + "-channel" + std::to_string(channel), index, usedNames);
                std::string const path = (fs::path(*request.output) / channelName).string();
                std::unique_ptr<SharedImageSet> const single = channelOf(*set, channel);
                allWritten = single && MetaImage::save(*single, path);
                if (allWritten) {
                    m_out << "wrote " << printable(path) << "\n";
                    writtenNames.insert(channelName);
                } else {
                    m_err << "kalvenor-cli: cannot write " << printable(path) << "\n";
                    written = false;
                }
            }
            if (allWritten)
                removeEarlierResult(*request.output, name.stem().string(), channels, writtenNames);
            continue;
        }
        std::string const path = (fs::path(*request.output) / name).string();
        if (DataWriter::save(*item, path)) {
            m_out << "wrote " << printable(path) << "\n";
            writtenNames.insert(name.string());
            if (set) removeEarlierResult(*request.output, name.stem().string(), 0, writtenNames);
            if (auto const* labelMap = dynamic_cast<SharedImageSet const*>(item))
                if (labelMap->modality() == Data::LABEL) printLabelCounts(*labelMap);
        } else {
            m_err << "kalvenor-cli: cannot write " << printable(path) << "\n";
            written = false;
        }
    }
    return written ? Success : Failure;
}

void CommandLineHost::printLabelCounts(SharedImageSet const& labelMap) {
    std::array<std::uint64_t, 256> counts{};
    for (int i = 0; i < labelMap.size(); ++i) {
        auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labelMap.mem(i));
        if (!frame) return;  // label maps are unsigned 8-bit; anything else is not counted
        unsigned char const* values = frame->pointer();
        for (std::uint64_t e = 0; e < frame->elementCount(); ++e) ++counts[values[e]];
    }
    for (std::size_t label = 1; label < counts.size(); ++label)
        if (counts[label] > 0) m_out << "  label " << label << ": " << counts[label] << " voxels\n";
}

int CommandLineHost::sample(std::vector<std::string> const& arguments) {
    if (arguments.size() == 2 && isHelpOption(arguments[1])) {
        m_out << usage();
        return Success;
    }
    if (arguments.size() != 2) return fail(BadArguments, "sample needs exactly one folder");
    std::string const& folder = arguments[1];
    if (folder.size() > 1 && folder[0] == '-')
        return fail(BadArguments, "unknown option " + printable(folder));
    std::string folderError;
    if (!makeFolder(folder, folderError)) return fail(Failure, folderError);
    for (auto const& set : {SampleData::volume(), SampleData::labels()}) {
        std::string const path = (fs::path(folder) / (set->name() + ".mhd")).string();
        if (!MetaImage::save(*set, path)) return fail(Failure, "cannot write " + printable(path));
        m_out << "wrote " << printable(path) << "\n";
    }
    return Success;
}

int CommandLineHost::checkGl() {
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent()) return fail(Failure, noGlContext());
    // Drawing into a texture and reading it back shows that the context renders, not only that it
    // exists: algorithms draw into framebuffers, with or without a display.
    GlImage target(ImageDescriptor(PixelType::UnsignedByte, 4, 2, 1, 4));
    GL::Functions* gl = GL::Context::functions();
    bool drawn = false;
    if (target.isValid()) {
        GL::Framebuffer framebuffer;
        GL::StateGuard const binding = framebuffer.guardedBind();
        if (framebuffer.attachColor(target, 0)) {
            float const colour[] = {0.25f, 0.5f, 0.75f, 1.0f};
            gl->glViewport(0, 0, 4, 2);
            gl->glClearBufferfv(GL_COLOR, 0, colour);
            framebuffer.detachColor();
            drawn = true;
        }
    }
    std::unique_ptr<MemImage> const readBack = drawn ? target.download() : nullptr;
    auto const* bytes = readBack ? static_cast<unsigned char const*>(readBack->data()) : nullptr;
    bool rendered = bytes != nullptr;
    for (int i = 0; rendered && i < 4 * 2 * 4; i += 4)
        rendered = std::abs(bytes[i] - 64) <= 1 && std::abs(bytes[i + 1] - 128) <= 1 &&
                   std::abs(bytes[i + 2] - 191) <= 1 && bytes[i + 3] == 255;
    if (!rendered) return fail(Failure, "the OpenGL context does not render into textures");
    auto const* renderer = reinterpret_cast<char const*>(gl->glGetString(GL_RENDERER));
    m_out << "OpenGL " << context->versionString() << ", renderer " << (renderer ? renderer : "unknown")
          << "\n";
    return Success;
}

}  // namespace Kalvenor
