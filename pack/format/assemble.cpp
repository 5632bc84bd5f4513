// A pack assembled in memory, with exactly the checks the tool's build mode has always made.
#include "assemble.h"
#include "prefix.h"

namespace pack {

part memory_part(const std::string &name, const unsigned char *data, std::size_t size)
{
    return {name, size, media::memory_reader(data, size)};
}

namespace {

// Every reason to refuse one medium for its slot, each named for the slot and the medium.
void check_medium(slot_id id, const part &medium, std::vector<std::string> &problems)
{
    const slot &s = slots[id];
    const std::string who = media::slot_name(id) + " " + medium.name + ": ";
    if (medium.size != s.length)
        problems.push_back(who + media::count_of(medium.size, "byte") + ", the slot holds " + std::to_string(s.length));
    media::medium_report r = media::examine(s.holds, medium.read, std::size_t(medium.size));
    if (r.declared && *r.declared != medium.size)
        problems.push_back(who + "its header declares " + std::to_string(*r.declared) + " bytes, the file has " +
                           std::to_string(medium.size));
    for (const std::string &p : r.problems)
        problems.push_back(who + p);
}

// Appends `length` bytes of `p` to `to`; false with a problem when fewer come: the part changed since it was
// checked.
bool lay(const part &p, std::size_t length, std::vector<unsigned char> &to, std::vector<std::string> &problems)
{
    const std::size_t at = to.size();
    to.resize(at + length);
    const std::size_t got = p.read(0, to.data() + at, length);
    if (got == length)
        return true;
    problems.push_back(p.name + ": ended at " + std::to_string(got) + ", expected " + std::to_string(length) +
                       " bytes (did it change while being copied?)");
    return false;
}

}  // namespace

assembly assemble(const std::vector<part> &media, const part *prefix)
{
    assembly a;
    for (int id = 0; id < slot_count; id++)
        check_medium(slot_id(id), media[std::size_t(id)], a.problems);
    a.media_refused = !a.problems.empty();
    if (prefix && prefix->size != prefix_length)
        a.problems.push_back("prefix " + prefix->name + ": " + std::to_string(prefix->size) + " bytes, the prefix is " +
                             std::to_string(prefix_length));
    a.refused = !a.problems.empty();
    if (a.refused)
        return a;

    a.bytes.reserve(pack_length);
    if (prefix) {
        if (!lay(*prefix, prefix_length, a.bytes, a.problems))
            a.bytes.clear();
    } else {
        a.bytes = prefix::synthesize();
    }
    for (int id = 0; id < slot_count && !a.bytes.empty(); id++)
        if (!lay(media[std::size_t(id)], slots[id].length, a.bytes, a.problems))
            a.bytes.clear();
    return a;
}

}  // namespace pack
