// Fixtures in testdata/minisign were made once with minisign 0.11: a key pair with an empty
// password (test.pub, and other.pub for a second key), package.bin signed with the test key in the
// default prehashed form (package.bin.ed.minisig) and in the legacy form (-l,
// package.bin.legacy.minisig), and with the other key (package.bin.other.minisig).
#include "self_update/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"
#include "support/temp_dir.hpp"

namespace tamsel::self_update {
namespace {

std::string fixture(std::string_view name) {
    return testing::read_file(testing::source_path("tests/self_update/testdata/minisign") /
                              std::string(name));
}

// Converting char to uint8_t keeps the bit pattern even where char is signed, so bytes from 0x80
// up arrive unchanged.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Has no error path, so test.pub must parse. MinisignKey tests the parser itself.
MinisignPublicKey test_key() {
    return parse_minisign_public_key(fixture("test.pub")).value();
}

MinisignSignature signature_of(std::string_view name) {
    return parse_minisign_signature(fixture(name)).value();
}

// The signature file with its second line's decoded bytes changed by `edit`.
std::string with_signature_bytes(const std::string& file,
                                 void (*edit)(std::vector<std::uint8_t>&)) {
    // Start of the second line, one past the first line feed; `second` is the line feed that ends
    // it. The file must have both.
    const auto first = file.find('\n') + 1;
    const auto second = file.find('\n', first);
    auto bytes = core::base64_decode(file.substr(first, second - first)).value();
    edit(bytes);
    // Encoding the edited bytes anew keeps the base64 well formed, so a refusal comes from the
    // bytes and not from their encoding. The last part begins with the line feed at `second`,
    // which keeps the line ending.
    return file.substr(0, first) + core::base64_encode(bytes) + file.substr(second);
}

// Changes the first occurrence only. A text that is not found throws, as an unchanged fixture
// would otherwise test nothing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture text not found");
    return text.replace(at, from.size(), to);
}

// One file in each algorithm. Tests that loop over these must hold for both.
const char* const signature_files[] = {"package.bin.ed.minisig", "package.bin.legacy.minisig"};

TEST(MinisignKey, FileTextAndConfigBase64ReadTheSameKey) {
    const std::string text = fixture("test.pub");
    const auto from_text = parse_minisign_public_key(text);
    ASSERT_TRUE(from_text.has_value());
    // minisign names the key id in the file's own comment line.
    EXPECT_EQ(key_id_hex(from_text->key_id), "CC3D90EA1ACF7CE2");

    // The config form wraps the whole file, comment line included, and not just the key line.
    const std::string config = core::base64_encode(text);
    // 152 characters are 38 groups of four, so the text has 112 to 114 bytes and the encoding has
    // no line breaks.
    EXPECT_EQ(config.size(), 152u);
    const auto from_config = parse_minisign_public_key_base64(config);
    ASSERT_TRUE(from_config.has_value());
    // Compares the whole key, not only the id checked above.
    EXPECT_EQ(*from_config, *from_text);
}

TEST(MinisignKey, MalformedKeysAreRefused) {
    const std::string good = fixture("test.pub");
    // The key line is 56 characters, which is 42 bytes without padding: 2 for the algorithm, 8 for
    // the key id and 32 for the Ed25519 key.
    const std::string key_line = good.substr(good.find('\n') + 1, 56);
    struct Case {
        const char* what;
        std::string text;
        MinisignError expected;
    };
    // Each case breaks one thing. The line cut to 52 characters is still valid base64, but of 39
    // bytes, so only its length is wrong. The NUL case gives the length 10, as the string would
    // otherwise end at the NUL. "RWT" begins the bytes "Ed" and "RUT" the bytes "ED", the mark of
    // a prehashed signature, hence the different error.
    const Case cases[] = {
        {"empty", "", MinisignError::MalformedPublicKey},
        {"key line only", key_line + "\n", MinisignError::MalformedPublicKey},
        {"comment without its prefix", replaced(good, "untrusted comment: ", "comment: "),
         MinisignError::MalformedPublicKey},
        {"key line cut short", replaced(good, key_line, key_line.substr(0, 52)),
         MinisignError::MalformedPublicKey},
        {"blank inside the key line",
         replaced(good, key_line, key_line.substr(0, 28) + " " + key_line.substr(28)),
         MinisignError::MalformedPublicKey},
        {"a third line", good + "extra\n", MinisignError::MalformedPublicKey},
        {"NUL in the comment", replaced(good, "public key", std::string("public\0key", 10)),
         MinisignError::MalformedPublicKey},
        {"signature algorithm on a key", replaced(good, "RWT", "RUT"),
         MinisignError::UnsupportedAlgorithm},
    };
    for (const auto& c : cases) {
        const auto key = parse_minisign_public_key(c.text);
        ASSERT_FALSE(key.has_value()) << c.what;
        EXPECT_EQ(key.error(), c.expected) << c.what;
    }
    // The config form is strict base64 of the whole file: MIME-style line breaks are refused.
    std::string wrapped = core::base64_encode(good);
    // 76 is a multiple of four and half of the 152 characters, so the break falls between two
    // whole groups and is the only fault.
    wrapped.insert(76, "\n");
    EXPECT_EQ(parse_minisign_public_key_base64(wrapped).error(), MinisignError::MalformedPublicKey);
    EXPECT_EQ(parse_minisign_public_key_base64("not base64!").error(),
              MinisignError::MalformedPublicKey);
}

TEST(MinisignVerify, GoodSignaturesInBothAlgorithms) {
    const auto key = test_key();
    const auto package = bytes_of(fixture("package.bin"));
    // The algorithm is read from the signature's own bytes; the file name plays no part.
    EXPECT_EQ(signature_of("package.bin.ed.minisig").algorithm, MinisignAlgorithm::Prehashed);
    EXPECT_EQ(signature_of("package.bin.legacy.minisig").algorithm, MinisignAlgorithm::Legacy);
    for (const char* name : signature_files) {
        const auto signature = signature_of(name);
        EXPECT_TRUE(verify_minisign(key, signature, package).has_value()) << name;
        // The feed's form: base64 of the whole signature file.
        const auto from_base64 =
            parse_minisign_signature_base64(core::base64_encode(fixture(name)));
        ASSERT_TRUE(from_base64.has_value()) << name;
        EXPECT_TRUE(verify_minisign(key, *from_base64, package).has_value()) << name;
    }
    // The parsed comment is without its "trusted comment: " prefix and its line ending.
    EXPECT_EQ(signature_of("package.bin.ed.minisig").trusted_comment, "tamsel test package");
}

TEST(MinisignVerify, LineEndingsMayBeCrlfAndTheLastMayBeMissing) {
    const auto key = test_key();
    const auto package = bytes_of(fixture("package.bin"));
    for (const char* name : signature_files) {
        const std::string file = fixture(name);
        std::string crlf;
        for (char c : file) {
            // Puts a carriage return before every line feed. One left in the trusted comment would
            // break the global signature, which covers that comment, so verifying below also
            // proves that it was stripped.
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        // Drops just the final line feed, so the global signature line ends with the text.
        std::string unterminated = file.substr(0, file.size() - 1);
        for (const std::string& text : {crlf, unterminated}) {
            const auto signature = parse_minisign_signature(text);
            ASSERT_TRUE(signature.has_value()) << name;
            EXPECT_TRUE(verify_minisign(key, *signature, package).has_value()) << name;
        }
    }
}

TEST(MinisignVerify, OtherKeyIsRefused) {
    const auto package = bytes_of(fixture("package.bin"));
    const auto other = signature_of("package.bin.other.minisig");
    // The ids are compared first, so a wrong key gets its own error and not BadSignature.
    EXPECT_EQ(verify_minisign(test_key(), other, package).error(), MinisignError::KeyIdMismatch);

    // Another key's signature relabelled with our key id still fails on the signature itself.
    auto relabelled = other;
    // Changes only the copy's id, which gets it past the id check; the signature bytes are still
    // the other key's.
    relabelled.key_id = test_key().key_id;
    EXPECT_EQ(verify_minisign(test_key(), relabelled, package).error(),
              MinisignError::BadSignature);
    // And the other key does verify its own signature: the fixture is sound.
    const auto other_key = parse_minisign_public_key(fixture("other.pub")).value();
    EXPECT_TRUE(verify_minisign(other_key, other, package).has_value());
}

TEST(MinisignVerify, TamperedDataIsRefused) {
    const auto key = test_key();
    const auto package = bytes_of(fixture("package.bin"));
    auto flipped = package;
    // Flips a single bit, so the length stays the same; the next two variants change only the
    // length, by one byte each way.
    flipped[5] ^= 0x01;
    auto longer = package;
    longer.push_back('\n');
    const std::vector<std::uint8_t> shorter(package.begin(), package.end() - 1);
    const std::vector<std::uint8_t>* tampered[] = {&flipped, &longer, &shorter};
    for (const char* name : signature_files) {
        const auto signature = signature_of(name);
        for (const auto* data : tampered) {
            // The global signature covers the signature and the trusted comment, which are both
            // untouched here, so the data's signature is the one that must fail.
            EXPECT_EQ(verify_minisign(key, signature, *data).error(), MinisignError::BadSignature)
                << name;
        }
        // No data at all is refused like wrong data.
        EXPECT_EQ(verify_minisign(key, signature, {}).error(), MinisignError::BadSignature);
    }
}

TEST(MinisignVerify, TamperedTrustedCommentOrGlobalSignatureIsRefused) {
    const auto key = test_key();
    const auto package = bytes_of(fixture("package.bin"));
    for (const char* name : signature_files) {
        const std::string file = fixture(name);
        const auto comment =
            parse_minisign_signature(replaced(file, "tamsel test package", "tamsel test packagf"));
        // The changed comment keeps its form, so the file still parses; only verifying can notice
        // the change.
        ASSERT_TRUE(comment.has_value()) << name;
        // The package and its signature still match here. The separate error tells a changed
        // comment from changed data.
        EXPECT_EQ(verify_minisign(key, *comment, package).error(),
                  MinisignError::BadGlobalSignature)
            << name;

        auto global = signature_of(name);
        // Edits the parsed value directly, so no base64 or length check comes into play.
        global.global_signature[10] ^= 0x80;
        EXPECT_EQ(verify_minisign(key, global, package).error(), MinisignError::BadGlobalSignature)
            << name;
    }
}

TEST(MinisignVerify, AlgorithmIsBoundToTheSignature) {
    const auto key = test_key();
    const auto package = bytes_of(fixture("package.bin"));
    // A legacy signature relabelled as prehashed (and the reverse) checks the wrong message.
    const auto as_prehashed = parse_minisign_signature(with_signature_bytes(
        fixture("package.bin.legacy.minisig"), [](std::vector<std::uint8_t>& b) { b[1] = 'D'; }));
    // Relabelling swaps one known algorithm for the other, "Ed" for "ED", so parsing has nothing
    // to refuse.
    ASSERT_TRUE(as_prehashed.has_value());
    // Prehashed signatures are made over the BLAKE2b hash of the data and legacy ones over the
    // data itself, so the signature cannot match under the other label.
    EXPECT_EQ(verify_minisign(key, *as_prehashed, package).error(), MinisignError::BadSignature);
    const auto as_legacy = parse_minisign_signature(with_signature_bytes(
        fixture("package.bin.ed.minisig"), [](std::vector<std::uint8_t>& b) { b[1] = 'd'; }));
    ASSERT_TRUE(as_legacy.has_value());
    EXPECT_EQ(verify_minisign(key, *as_legacy, package).error(), MinisignError::BadSignature);

    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one list.
    for (auto edit : {+[](std::vector<std::uint8_t>& b) { b[0] = 'X'; },
                      +[](std::vector<std::uint8_t>& b) { b[1] = 'e'; }}) {
        const auto unknown =
            parse_minisign_signature(with_signature_bytes(fixture("package.bin.ed.minisig"), edit));
        ASSERT_FALSE(unknown.has_value());
        // Unknown letters, here "XD" and "Ee", are refused while parsing, before a key or any data
        // is involved.
        EXPECT_EQ(unknown.error(), MinisignError::UnsupportedAlgorithm);
    }
}

TEST(MinisignSignatureFile, MalformedFilesAreRefused) {
    const std::string good = fixture("package.bin.ed.minisig");
    const auto line = [&](int n) {
        std::size_t start = 0;
        // Counts from 0: each round steps past one line feed, so line(1) is the signature and
        // line(3) the global signature. The text comes back without its line ending.
        for (int i = 0; i < n; ++i) start = good.find('\n', start) + 1;
        return good.substr(start, good.find('\n', start) - start);
    };
    const std::string sig_line = line(1);
    const std::string global_line = line(3);
    struct Case {
        const char* what;
        std::string text;
    };
    // The signature line is 74 bytes, so 100 characters of which the last is "="; cutting it to 99
    // removes only the padding. The global signature is 64 bytes in 88 characters, and 84 leave
    // valid base64 of 63 bytes. The searches for "trusted comment: " take in some of the comment
    // too, because the bare prefix also occurs inside "untrusted comment: " on the first line.
    const Case cases[] = {
        {"empty", ""},
        {"truncated after the signature line", good.substr(0, good.find("trusted comment: t"))},
        {"truncated inside the global signature", good.substr(0, good.size() - 20)},
        {"untrusted comment without its prefix", replaced(good, "untrusted comment: ", "")},
        {"trusted comment without its prefix", replaced(good, "trusted comment: tamsel", "tamsel")},
        {"lines out of order",
         line(0) + "\n" + line(2) + "\n" + sig_line + "\n" + global_line + "\n"},
        {"a blank line at the end", good + "\n"},
        {"a fifth line", good + "extra\n"},
        {"signature line one byte short",
         with_signature_bytes(good, [](std::vector<std::uint8_t>& b) { b.pop_back(); })},
        {"signature line one byte long",
         with_signature_bytes(good, [](std::vector<std::uint8_t>& b) { b.push_back(0); })},
        {"signature line without its padding", replaced(good, sig_line, sig_line.substr(0, 99))},
        {"URL-safe alphabet", replaced(good, "/", "_")},
        {"blank after the global signature", replaced(good, global_line, global_line + " ")},
        {"global signature cut short", replaced(good, global_line, global_line.substr(0, 84))},
        {"NUL in the trusted comment", replaced(good, "test package", std::string("test\0pkg", 8))},
    };
    for (const auto& c : cases) {
        const auto signature = parse_minisign_signature(c.text);
        ASSERT_FALSE(signature.has_value()) << c.what;
        // Every fault of form gives this one error, whichever line it is in; UnsupportedAlgorithm
        // is kept for a well-formed line with unknown letters.
        EXPECT_EQ(signature.error(), MinisignError::MalformedSignature) << c.what;
    }
    // The feed's form is strict base64 of the file: anything else is malformed too.
    for (const std::string& text :
         {std::string("not base64"), core::base64url_encode(good), core::base64_encode(good) + "\n",
          core::base64_encode(good.substr(0, 100))}) {
        // The last text is valid base64 of the file's first 100 bytes, so it is the decoded file
        // that has to be refused there.
        const auto signature = parse_minisign_signature_base64(text);
        ASSERT_FALSE(signature.has_value()) << text;
        EXPECT_EQ(signature.error(), MinisignError::MalformedSignature) << text;
    }
}

TEST(MinisignVerifier, PiecesGiveTheSameVerdictAsTheWhole) {
    const auto key = test_key();
    const auto package = bytes_of(fixture("package.bin"));
    for (const char* name : signature_files) {
        const auto signature = signature_of(name);
        // Starting takes the key and the signature without the data, which then comes through
        // update, with finish giving the verdict.
        auto verifier = MinisignVerifier::start(key, signature);
        ASSERT_TRUE(verifier.has_value()) << name;
        for (std::size_t at = 0; at < package.size(); at += 7) {
            // Pieces of seven bytes do not line up with the usual power-of-two blocks, so data
            // must carry over between calls. The last piece is cut to what is left, as subspan
            // must not reach past the end.
            verifier->update(
                std::span(package).subspan(at, std::min<std::size_t>(7, package.size() - at)));
        }
        EXPECT_TRUE(verifier->finish().has_value()) << name;
        // Spent after its verdict.
        EXPECT_EQ(verifier->finish().error(), MinisignError::BadSignature) << name;

        auto tampered = MinisignVerifier::start(key, signature);
        tampered->update(package);
        // One byte after the complete package must spoil the verdict. The temporary vector is gone
        // before finish is called, so the verifier cannot rely on the span it was given.
        tampered->update(bytes_of("!"));
        EXPECT_EQ(tampered->finish().error(), MinisignError::BadSignature) << name;
    }
    // Another key's signature is refused before any data.
    EXPECT_EQ(MinisignVerifier::start(key, signature_of("package.bin.other.minisig")).error(),
              MinisignError::KeyIdMismatch);
}

}  // namespace
}  // namespace tamsel::self_update
