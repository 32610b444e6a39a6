#include "host/app/CommandLineHost.h"

#include "host/app/InPlaceChanges.h"
#include "host/app/SampleData.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"
#include "host/io/DataWriter.h"
#include "host/io/MetaImage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>

namespace Kalvenor {

namespace {

namespace fs = std::filesystem;
using PropertiesDetail::Value;

struct RunRequest {
    std::string id;
    std::vector<std::string> inputs;
    std::string labels;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string output;
};

/// Reads the arguments after "run"; an error text on failure.
std::string parseRunArguments(std::vector<std::string> const& arguments, RunRequest& request) {
    if (arguments.size() < 2 || arguments[1].rfind("--", 0) == 0) return "run needs an algorithm id";
    request.id = arguments[1];
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        std::string const& option = arguments[i];
        if (i + 1 >= arguments.size()) return option + " needs a value";
        std::string const& value = arguments[++i];
        if (option == "--input") {
            request.inputs.push_back(value);
        } else if (option == "--labels") {
            if (!request.labels.empty()) return "--labels may be given once";
            request.labels = value;
        } else if (option == "--set") {
            auto const equals = value.find('=');
            if (equals == std::string::npos || equals == 0) return "--set needs KEY=VALUE, got " + value;
            request.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (option == "--output") {
            if (!request.output.empty()) return "--output may be given once";
            request.output = value;
        } else {
            return "unknown option " + option;
        }
    }
    if (request.inputs.empty()) return "run needs at least one --input";
    if (request.output.empty()) return "run needs --output";
    return {};
}

template <typename T>
bool parseNumber(std::string const& text, T& out) {
    if constexpr (std::is_floating_point_v<T>) {
        std::istringstream stream(text);
        stream.imbue(std::locale::classic());
        double number = 0;
        if (!(stream >> number) || !stream.eof()) return false;
        out = static_cast<T>(number);
        return true;
    } else {
        auto const* end = text.data() + text.size();
        auto const result = std::from_chars(text.data(), end, out);
        return result.ec == std::errc() && result.ptr == end;
    }
}

bool parseBool(std::string text, bool& out) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "true" || text == "1" || text == "yes" || text == "on") return out = true, true;
    if (text == "false" || text == "0" || text == "no" || text == "off") return out = false, true;
    return false;
}

template <typename T>
bool parseList(std::string const& text, std::vector<T>& out) {
    std::vector<T> items;
    std::istringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        T value{};
        if (!parseNumber(item, value)) return false;
        items.push_back(value);
    }
    out = std::move(items);
    return true;
}

/// The text read into the type the parameter already holds; an integer parameter with a "values"
/// list also takes an entry's name.
bool parseSetting(Properties::Param const& param, std::string const& text, Value& result) {
    result = param.value;
    return std::visit(
        [&](auto& value) -> bool {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                return parseBool(text, value);
            } else if constexpr (std::is_arithmetic_v<T>) {
                if (parseNumber(text, value)) return true;
                if constexpr (std::is_integral_v<T>) {
                    for (auto const& attribute : param.attributes) {
                        if (attribute.key != "values") continue;
                        std::istringstream names(attribute.text);
                        T index = 0;
                        for (std::string name; std::getline(names, name, ','); ++index) {
                            name.erase(0, name.find_first_not_of(' '));
                            name.erase(name.find_last_not_of(' ') + 1);
                            if (name == text) return value = index, true;
                        }
                    }
                }
                return false;
            } else if constexpr (std::is_same_v<T, std::string>) {
                value = text;
                return true;
            } else if constexpr (std::is_same_v<T, std::vector<int>> || std::is_same_v<T, std::vector<double>>) {
                return parseList(text, value);
            } else {
                return false;
            }
        },
        result);
}

/// A file name made of the output's name: letters, digits, '-', '_' and '.', never a path.
std::string fileNameFor(std::string const& name, int index, std::set<std::string>& used) {
    std::string base;
    for (char c : name) base += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    if (base.empty() || base.find_first_not_of('_') == std::string::npos) base = "output" + std::to_string(index);
    std::string candidate = base;
    for (int n = 2; used.count(candidate); ++n) candidate = base + "-" + std::to_string(n);
    used.insert(candidate);
    return candidate + ".mhd";
}

bool makeFolder(std::string const& path, std::string& error) {
    std::error_code code;
    fs::create_directories(path, code);
    if (fs::is_directory(path, code)) return true;
    error = "cannot create the folder " + path;
    return false;
}

}  // namespace

CommandLineHost::CommandLineHost(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}

std::string CommandLineHost::usage() {
    return "usage:\n"
           "  kalvenor-cli list\n"
           "  kalvenor-cli run ID --input FILE.mhd [--input FILE.mhd ...] [--labels FILE.mhd]\n"
           "                      [--set KEY=VALUE ...] --output DIR\n"
           "  kalvenor-cli sample DIR\n";
}

int CommandLineHost::run(std::vector<std::string> const& arguments) {
    if (arguments.empty()) return fail(BadArguments, "no command given");
    std::string const& command = arguments[0];
    if (command == "list") return arguments.size() == 1 ? list() : fail(BadArguments, "list takes no arguments");
    if (command == "run") return runAlgorithm(arguments);
    if (command == "sample") return sample(arguments);
    if (command == "--help" || command == "-h" || command == "help") {
        m_out << usage();
        return Success;
    }
    return fail(BadArguments, "unknown command " + command);
}

int CommandLineHost::fail(int code, std::string const& message) {
    m_err << "kalvenor-cli: " << message << "\n";
    if (code == BadArguments) m_err << usage();
    return code;
}

int CommandLineHost::list() {
    for (auto const& descriptor : FactoryRegistry::get().algorithmDescriptors())
        m_out << descriptor.id << "\t" << descriptor.name << "\n";
    return Success;
}

int CommandLineHost::runAlgorithm(std::vector<std::string> const& arguments) {
    RunRequest request;
    if (auto error = parseRunArguments(arguments, request); !error.empty()) return fail(BadArguments, error);
    if (FactoryRegistry::get().algorithmDescriptor(request.id).id.empty())
        return fail(BadArguments, "unknown algorithm " + request.id + " (kalvenor-cli list shows the ids)");

    // The data outlives the algorithm made on it.
    std::vector<std::unique_ptr<SharedImageSet>> data;
    for (auto const& path : request.inputs) {
        auto set = MetaImage::load(path);
        if (!set) return fail(Failure, "cannot read the input " + path);
        data.push_back(std::move(set));
    }
    if (!request.labels.empty()) {
        auto labels = MetaImage::load(request.labels);
        if (!labels) return fail(Failure, "cannot read the label map " + request.labels);
        labels->setModality(Data::LABEL);
        data.push_back(std::move(labels));
    }
    DataList inputs;
    std::vector<SharedImageSet*> inputSets;
    for (auto const& set : data) {
        inputs.add(set.get());
        inputSets.push_back(set.get());
    }
    // Algorithms that edit their inputs (paint a label map, for example) have those as results too.
    InPlaceChanges const changes(inputSets);

    auto algorithm = FactoryRegistry::get().instantiateAlgorithm(request.id, inputs);
    if (!algorithm) return fail(Failure, "algorithm " + request.id + " does not accept these inputs");

    Properties configuration;
    algorithm->configuration(&configuration);
    Properties settings;
    for (auto const& [key, text] : request.settings) {
        auto const* param = std::as_const(configuration).find(key);
        if (!param) return fail(BadArguments, "algorithm " + request.id + " has no parameter " + key);
        Value value;
        if (!parseSetting(*param, text, value))
            return fail(BadArguments, "cannot read '" + text + "' as the " +
                                          PropertiesDetail::typeName(param->value) + " parameter " + key);
        std::visit([&, key = key](auto const& v) { settings.setParam(key, v); }, value);
    }
    algorithm->configure(&settings);

    std::string folderError;
    if (!makeFolder(request.output, folderError)) return fail(Failure, folderError);

    algorithm->compute();
    int const status = algorithm->status();
    m_out << "status " << status << "\n";
    if (!AlgorithmUtils::isSuccess(status)) return fail(Failure, "algorithm " + request.id + " failed");

    OwningDataList output = algorithm->takeOutput();
    std::set<std::string> usedNames;
    int index = 0;
    bool written = true;
    std::vector<std::unique_ptr<Data>> items = output.extractAll();
    std::vector<Data*> toWrite;
    for (auto const& item : items) toWrite.push_back(item.get());
    for (SharedImageSet* changed : changes.changedSets()) toWrite.push_back(changed);
    for (Data* item : toWrite) {
        ++index;
        std::string const extension = DataWriter::fileExtension(*item);
        if (extension.empty()) {
            m_err << "kalvenor-cli: output " << index << " (" << item->describe()
                  << ") has no file format; not written\n";
            continue;
        }
        fs::path const name =
            fs::path(fileNameFor(item->name(), index, usedNames)).replace_extension(extension);
        std::string const path = (fs::path(request.output) / name).string();
        if (DataWriter::save(*item, path)) {
            m_out << "wrote " << path << "\n";
        } else {
            m_err << "kalvenor-cli: cannot write " << path << "\n";
            written = false;
        }
    }
    return written ? Success : Failure;
}

int CommandLineHost::sample(std::vector<std::string> const& arguments) {
    if (arguments.size() != 2) return fail(BadArguments, "sample needs exactly one folder");
    std::string folderError;
    if (!makeFolder(arguments[1], folderError)) return fail(Failure, folderError);
    for (auto const& set : {SampleData::volume(), SampleData::labels()}) {
        std::string const path = (fs::path(arguments[1]) / (set->name() + ".mhd")).string();
        if (!MetaImage::save(*set, path)) return fail(Failure, "cannot write " + path);
        m_out << "wrote " << path << "\n";
    }
    return Success;
}

}  // namespace Kalvenor
