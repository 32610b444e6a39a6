// kalvenor-encipher: turns plain resource files into enciphered constant data of a library.
//
//   kalvenor-encipher --key HEX64 --output FILE.cpp [--entry INDEX NAME PATH]...
//
// Each entry's file is enciphered with XChaCha20-Poly1305 (IETF construction, no associated
// data) under the 32-byte key; the stored block is the random 24-byte nonce followed by the
// ciphertext and its 16-byte tag, the form `Cryptography::MonoCypher::decrypt` reads. The
// generated source defines one array `Kalvenor::KalvenorResource<INDEX>` per entry, the list of
// stored resources and the key, as declared in plugin/StoredResource.h.
//
// The key only keeps the sources from being read as plain text in the binary; it is no secret.
// The output is written to a temporary file and renamed, so a failed run leaves no half file.
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    int index = 0;
    std::string name;
    std::string path;
};

struct Options {
    std::vector<unsigned char> key;
    std::string output;
    std::vector<Entry> entries;
};

int fail(std::string const& message) {
    std::cerr << "kalvenor-encipher: " << message << "\n";
    return 1;
}

bool parseKey(std::string const& hex, std::vector<unsigned char>& key) {
    key.assign(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, 0);
    size_t length = 0;
    char const* end = nullptr;
    return hex.size() == 2 * key.size() &&
           sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) == 0 &&
           length == key.size() && end == hex.data() + hex.size();
}

bool validName(std::string const& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

bool parseArguments(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "--key" && i + 1 < argc) {
            if (!parseKey(argv[++i], options.key)) {
                error = "the key must be 64 hexadecimal digits";
                return false;
            }
        } else if (arg == "--output" && i + 1 < argc) {
            options.output = argv[++i];
        } else if (arg == "--entry" && i + 3 < argc) {
            Entry entry;
            try {
                size_t used = 0;
                entry.index = std::stoi(argv[i + 1], &used);
                if (used != std::string(argv[i + 1]).size() || entry.index < 0) throw std::invalid_argument("");
            } catch (std::exception const&) {
                error = std::string("invalid entry index: ") + argv[i + 1];
                return false;
            }
            entry.name = argv[i + 2];
            entry.path = argv[i + 3];
            if (!validName(entry.name)) {
                error = "invalid resource name: " + entry.name;
                return false;
            }
            options.entries.push_back(entry);
            i += 3;
        } else {
            error = "unexpected argument: " + arg;
            return false;
        }
    }
    if (options.key.empty() || options.output.empty()) {
        error = "usage: kalvenor-encipher --key HEX64 --output FILE.cpp [--entry INDEX NAME PATH]...";
        return false;
    }
    for (size_t a = 0; a < options.entries.size(); ++a)
        for (size_t b = a + 1; b < options.entries.size(); ++b)
            if (options.entries[a].index == options.entries[b].index ||
                options.entries[a].name == options.entries[b].name) {
                error = "duplicate entry: " + options.entries[b].name;
                return false;
            }
    return true;
}

bool readFile(std::string const& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::vector<unsigned char> encipher(std::vector<unsigned char> const& plain, std::vector<unsigned char> const& key) {
    std::vector<unsigned char> block(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() +
                                     crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned char* nonce = block.data();
    randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long cipherLength = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &cipherLength,
                                               plain.data(), plain.size(), nullptr, 0, nullptr, nonce, key.data());
    block.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + cipherLength);
    return block;
}

void writeBytes(std::ostream& out, std::vector<unsigned char> const& bytes) {
    char hex[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << hex;
    }
}

std::string generate(Options const& options, std::vector<std::vector<unsigned char>> const& blocks) {
    std::ostringstream out;
    out << "// Generated by kalvenor-encipher during the build; do not edit.\n"
           "#include \"plugin/StoredResource.h\"\n\nnamespace Kalvenor {\n";
    for (size_t e = 0; e < options.entries.size(); ++e) {
        std::string const symbol = "KalvenorResource" + std::to_string(options.entries[e].index);
        out << "\n// " << options.entries[e].name << "\nextern unsigned char const " << symbol << "[];\n"
            << "unsigned char const " << symbol << "[] = {";
        writeBytes(out, blocks[e]);
        out << "\n};\n";
    }
    out << "\nstd::vector<StoredResource> storedResources() {\n    return {\n";
    for (auto const& entry : options.entries) {
        std::string const symbol = "KalvenorResource" + std::to_string(entry.index);
        out << "        {\"" << entry.name << "\", " << symbol << ", sizeof " << symbol << "},\n";
    }
    out << "    };\n}\n\nstd::array<unsigned char, 32> storedResourceKey() {\n    return {";
    writeBytes(out, options.key);
    out << "\n    };\n}\n\n}  // namespace Kalvenor\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    Options options;
    std::string error;
    if (!parseArguments(argc, argv, options, error)) return fail(error);

    std::vector<std::vector<unsigned char>> blocks;
    for (auto const& entry : options.entries) {
        std::vector<unsigned char> plain;
        if (!readFile(entry.path, plain)) return fail("cannot read " + entry.path);
        blocks.push_back(encipher(plain, options.key));
    }

    std::string const temporary = options.output + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << generate(options, blocks);
        if (!out.flush()) return fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), options.output.c_str()) != 0) {
        std::remove(temporary.c_str());
        return fail("cannot write " + options.output);
    }
    return 0;
}
