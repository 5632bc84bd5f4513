// The pack's prefix: the head of a 32-bit Windows GUI executable image.
//
// Only its length matters to the program, which skips it unread. It is a believable image head so that
// the pack, named like a DLL, passes a casual look. The section table claims a .text of which the
// prefix holds the first bytes; every later section lies past the prefix, over the media, so the
// header describes nothing that follows it.
#include "prefix.h"

#include "media_format.h"
#include "slots.h"

#include <cstdint>
#include <cstring>

namespace prefix {

using media::get16;
using media::get32;
using media::put16;
using media::put32;

// The DOS header: the fields a DOS loader reads to run the stub that follows it.
namespace dos {
enum field : std::size_t {
    magic = 0,            // "MZ"
    last_page_bytes = 2,  // u16: bytes used in the last 512-byte page of the DOS program
    pages = 4,            // u16: 512-byte pages of the DOS program
    header_paragraphs = 8,
    max_alloc = 12,
    stack_pointer = 16,
    relocations_at = 24,
    pe_header_at = 60,    // u32 (e_lfanew): where the PE header starts
    header_end = 64,      // the stub's code starts here
};
constexpr char mz[] = "MZ";
constexpr std::size_t paragraph = 16;
constexpr std::size_t page = 512;
// push cs; pop ds; mov dx, text; mov ah, 9; int 21h (print up to '$'); mov ax, 4c01h; int 21h (exit 1)
constexpr unsigned char stub_code[] = {0x0e, 0x1f, 0xba, 0x0e, 0x00, 0xb4, 0x09,
                                       0xcd, 0x21, 0xb8, 0x01, 0x4c, 0xcd, 0x21};
static_assert(sizeof stub_code == 0x0e, "the stub's text follows its code at the offset the code loads");
constexpr char stub_text[] = "This program cannot be run in DOS mode.\r\r\n$";
constexpr std::size_t pe_header = 128;  // the stub's end, rounded up
static_assert(header_end + sizeof stub_code + sizeof stub_text - 1 <= pe_header, "the stub must fit");
}  // namespace dos

// The PE signature and COFF file header, then the PE32 optional header and the section table.
namespace pe {
constexpr char signature[] = "PE\0\0";
constexpr std::size_t signature_size = 4;
enum coff_field : std::size_t {
    machine = 0,
    section_count = 2,
    optional_size = 16,
    characteristics = 18,
    coff_size = 20,
};
constexpr std::uint16_t i386 = 0x14c;
constexpr std::uint16_t executable_image = 0x0002;
constexpr std::uint16_t machine_32bit = 0x0100;
constexpr std::uint16_t dll = 0x2000;

enum optional_field : std::size_t {
    magic = 0,
    linker_major = 2,  // u8
    code_size = 4,
    initialised_size = 8,
    uninitialised_size = 12,
    entry_point = 16,
    code_base = 20,
    data_base = 24,
    image_base = 28,
    section_alignment = 32,
    file_alignment = 36,
    os_major = 40,
    subsystem_major = 48,
    image_size = 56,
    headers_size = 60,
    subsystem = 68,
    stack_reserve = 72,
    stack_commit = 76,
    heap_reserve = 80,
    heap_commit = 84,
    directory_count = 92,
    directories = 96,  // 8 bytes each: address, size
    optional_header_size = 224,
};
constexpr std::uint16_t pe32 = 0x10b;
constexpr std::uint16_t windows_gui = 2;
constexpr std::uint32_t base = 0x400000;
constexpr std::uint32_t in_memory_alignment = 0x1000;
constexpr std::uint32_t on_disk_alignment = 0x200;
constexpr std::uint32_t headers_on_disk = 1024;  // where the first section's bytes start
constexpr std::uint32_t directory_count_value = 16;
enum directory { exports = 0, imports = 1, relocations = 5 };

enum section_field : std::size_t {
    name = 0,  // 8 bytes, zero padded
    virtual_size = 8,
    virtual_address = 12,
    raw_size = 16,
    raw_at = 20,
    flags = 36,
    section_header_size = 40,
};
constexpr std::uint32_t code = 0x20, initialised = 0x40, uninitialised = 0x80;
constexpr std::uint32_t discardable = 0x02000000, exec = 0x20000000, read = 0x40000000, write = 0x80000000;

struct section {
    const char *name;
    std::uint32_t virtual_size;
    std::uint32_t raw_size;  // 0: no bytes in the file
    std::uint32_t flags;
};
// As a small MinGW-built SDL program lays them out.
constexpr section sections[] = {
    {".text", 0x5a34, 0x5c00, code | exec | read},
    {".data", 0x40, 0x200, initialised | read | write},
    {".rdata", 0x6c0, 0x800, initialised | read},
    {".bss", 0x2f0, 0, uninitialised | read | write},
    {".edata", 0x5a, 0x200, initialised | read},
    {".idata", 0x5b4, 0x600, initialised | read | write},
    {".reloc", 0x3a0, 0x400, initialised | discardable | read},
    {".stab", 0x1e24, 0x2000, initialised | discardable | read},
    {".stabstr", 0x4b21, 0x4c00, initialised | discardable | read},
};
constexpr std::size_t section_count_value = sizeof sections / sizeof sections[0];
enum section_index { text = 0, data = 1, edata = 4, idata = 5, reloc = 6 };

constexpr std::size_t coff_at = dos::pe_header + signature_size;
constexpr std::size_t optional_at = coff_at + coff_size;
constexpr std::size_t sections_at = optional_at + optional_header_size;
static_assert(sections_at + section_count_value * section_header_size <= headers_on_disk,
              "the section table must end before the first section's bytes");
static_assert(headers_on_disk + sections[text].raw_size > pack::prefix_length,
              "every section after .text must lie past the prefix");
}  // namespace pe

static std::uint32_t align(std::uint32_t v, std::uint32_t to) { return (v + to - 1) / to * to; }

std::vector<unsigned char> synthesize()
{
    std::vector<unsigned char> p(pack::prefix_length);
    unsigned char *d = p.data();

    // The DOS header and its stub, which is the whole DOS program.
    std::memcpy(d + dos::magic, dos::mz, 2);
    put16(d + dos::last_page_bytes, dos::pe_header % dos::page);
    put16(d + dos::pages, (dos::pe_header + dos::page - 1) / dos::page);
    put16(d + dos::header_paragraphs, dos::header_end / dos::paragraph);
    put16(d + dos::max_alloc, 0xffff);
    put16(d + dos::stack_pointer, 0xb8);
    put16(d + dos::relocations_at, dos::header_end);
    put32(d + dos::pe_header_at, dos::pe_header);
    std::memcpy(d + dos::header_end, dos::stub_code, sizeof dos::stub_code);
    std::memcpy(d + dos::header_end + sizeof dos::stub_code, dos::stub_text, sizeof dos::stub_text - 1);

    // The section table first: the optional header sums it up.
    std::uint32_t address = pe::in_memory_alignment, at = pe::headers_on_disk;
    std::uint32_t addresses[pe::section_count_value];
    std::uint32_t initialised = 0, uninitialised = 0;
    for (std::size_t i = 0; i < pe::section_count_value; i++) {
        const pe::section &s = pe::sections[i];
        unsigned char *h = d + pe::sections_at + i * pe::section_header_size;
        std::strncpy(reinterpret_cast<char *>(h + pe::name), s.name, 8);
        put32(h + pe::virtual_size, s.virtual_size);
        put32(h + pe::virtual_address, address);
        put32(h + pe::raw_size, s.raw_size);
        put32(h + pe::raw_at, s.raw_size ? at : 0);
        put32(h + pe::flags, s.flags);
        addresses[i] = address;
        if (s.flags & pe::initialised)
            initialised += s.raw_size;
        if (s.flags & pe::uninitialised)
            uninitialised += s.virtual_size;
        address += align(s.virtual_size, pe::in_memory_alignment);
        at += s.raw_size;
    }

    std::memcpy(d + dos::pe_header, pe::signature, pe::signature_size);
    unsigned char *c = d + pe::coff_at;
    put16(c + pe::machine, pe::i386);
    put16(c + pe::section_count, pe::section_count_value);
    put16(c + pe::optional_size, pe::optional_header_size);
    put16(c + pe::characteristics, pe::executable_image | pe::machine_32bit);

    unsigned char *o = d + pe::optional_at;
    put16(o + pe::magic, pe::pe32);
    o[pe::linker_major] = 2;
    put32(o + pe::code_size, pe::sections[pe::text].raw_size);
    put32(o + pe::initialised_size, initialised);
    put32(o + pe::uninitialised_size, uninitialised);
    put32(o + pe::entry_point, addresses[pe::text]);
    put32(o + pe::code_base, addresses[pe::text]);
    put32(o + pe::data_base, addresses[pe::data]);
    put32(o + pe::image_base, pe::base);
    put32(o + pe::section_alignment, pe::in_memory_alignment);
    put32(o + pe::file_alignment, pe::on_disk_alignment);
    put16(o + pe::os_major, 4);
    put16(o + pe::subsystem_major, 4);
    put32(o + pe::image_size, address);
    put32(o + pe::headers_size, pe::headers_on_disk);
    put16(o + pe::subsystem, pe::windows_gui);
    put32(o + pe::stack_reserve, 0x200000);
    put32(o + pe::stack_commit, 0x1000);
    put32(o + pe::heap_reserve, 0x100000);
    put32(o + pe::heap_commit, 0x1000);
    put32(o + pe::directory_count, pe::directory_count_value);
    for (auto [dir, sec] : {std::pair{pe::exports, pe::edata}, {pe::imports, pe::idata}, {pe::relocations, pe::reloc}}) {
        put32(o + pe::directories + 8 * dir, addresses[sec]);
        put32(o + pe::directories + 8 * dir + 4, pe::sections[sec].virtual_size);
    }
    return p;
}

std::string describe(const unsigned char *head, std::size_t n)
{
    if (n < dos::header_end || std::memcmp(head + dos::magic, dos::mz, 2) != 0)
        return "not an MZ header";
    std::uint32_t at = get32(head + dos::pe_header_at);
    if (std::uint64_t(at) + pe::signature_size + pe::coff_size + pe::subsystem + 2 > n ||
        std::memcmp(head + at, pe::signature, pe::signature_size) != 0)
        return "MZ without a PE header";
    const unsigned char *c = head + at + pe::signature_size;
    const unsigned char *o = c + pe::coff_size;
    std::uint16_t machine = get16(c + pe::machine), flags = get16(c + pe::characteristics);
    std::uint16_t magic = get16(o + pe::magic), subsystem = get16(o + pe::subsystem);
    std::string s = "MZ/PE: ";
    s += magic == pe::pe32 ? "PE32" : "optional header " + std::to_string(magic);
    s += machine == pe::i386 ? " i386" : " machine " + std::to_string(machine);
    s += subsystem == pe::windows_gui ? " GUI" : " subsystem " + std::to_string(subsystem);
    s += flags & pe::dll ? " DLL" : flags & pe::executable_image ? " executable" : " object";
    return s + ", " + std::to_string(get16(c + pe::section_count)) + " sections";
}

}  // namespace prefix
