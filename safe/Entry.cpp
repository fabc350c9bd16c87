/*
 * Implements the folder tree held in memory for an open safe. The base entry answers folder
 * questions with refusals, while a folder keeps an ordered child list plus two maps, by name and
 * by id, that hold handles to the same children. A folder fills on first request: it calls its
 * manager, which adds the children back one at a time. Removals by handle, name, id or position
 * meet in one erase routine that keeps list and maps in step and advances a shared generation
 * number.
 */
#include "safe/Entry.h"

#include "safe/EntryManager.h"

#include <algorithm>
#include <atomic>

namespace zelbrin {

namespace {
// Starts at 1, so the mark of 0 in a newly made entry differs from it.
std::atomic<uint64_t> g_treeGeneration{1};
}

uint64_t TreeGeneration() { return g_treeGeneration.load(std::memory_order_relaxed); }

void NewTreeGeneration() { g_treeGeneration.fetch_add(1, std::memory_order_relaxed); }

// Only records the parent; the new entry is not in that folder's list until AddChild is called.
CEntry::CEntry(CEntryManager* manager, const DirPtr& parent, int32_t id, std::u16string name, int64_t modifyTime,
               int64_t size)
    : m_manager(manager), m_parent(parent), m_name(std::move(name)), m_id(id), m_size(size), m_modifyTime(modifyTime)
{
}

CEntry::~CEntry() = default;

bool CEntry::IsFolder() const { return false; }
bool CEntry::IsLoaded() const { return false; }
bool CEntry::EnsureChildrenLoaded(const EntryPtr&) { return false; }
bool CEntry::HasChildren() const { return false; }
bool CEntry::ContainsName(const std::u16string&) const { return false; }
bool CEntry::ContainsId(int32_t) const { return false; }
bool CEntry::AddChild(const EntryPtr&) { return false; }
bool CEntry::RemoveChild(const EntryPtr&) { return false; }
bool CEntry::RemoveChildByName(const std::u16string&) { return false; }
bool CEntry::RemoveChildAt(int32_t) { return false; }
bool CEntry::ReservedQuery(uint32_t) { return false; }
bool CEntry::ClearChildren() { return false; }
int32_t CEntry::GetChildCount() const { return 0; }
EntryPtr CEntry::GetChildAt(int32_t) const { return nullptr; }
EntryPtr CEntry::FindChildByName(const std::u16string&) const { return nullptr; }
EntryPtr CEntry::FindChildById(int32_t) const { return nullptr; }
std::vector<EntryPtr> CEntry::GetChildren() const { return {}; }

CDirEntry::~CDirEntry()
{
    // Released without recursion: a chain of folders thousands deep would
    // exhaust the stack. A folder this one held last gives up its children
    // to the loop before it goes.
    m_byName.clear();
    m_byId.clear();
    std::vector<EntryPtr> pending = std::move(m_children);
    m_children.clear();
    while (!pending.empty()) {
        EntryPtr entry = std::move(pending.back());
        pending.pop_back();
        // The maps hold handles too, so a count of 1 is reached only because they were cleared
        // beforehand. An entry still held elsewhere keeps its children.
        if (entry.use_count() == 1 && entry->IsFolder()) {
            auto* folder = static_cast<CDirEntry*>(entry.get());
            folder->m_byName.clear();
            folder->m_byId.clear();
            for (EntryPtr& child : folder->m_children) pending.push_back(std::move(child));
            // Leaves nothing for this folder's own destructor to walk when the handle goes at the
            // end of the pass.
            folder->m_children.clear();
        }
    }
}

bool CDirEntry::EnsureChildrenLoaded(const EntryPtr& self)
{
    if (m_loaded) return true;
    // Drops what an earlier load left when it threw partway, so a retry does not list those
    // children twice.
    ClearChildren();
    DirPtr folder = AsFolder(self);
    if (!folder || folder.get() != this || !m_manager) return false;
    m_manager->LoadChildren(folder);
    // Reached only if loading did not throw; after an exception the folder stays unloaded and the
    // next call tries again.
    m_loaded = true;
    return true;
}

bool CDirEntry::ContainsName(const std::u16string& name) const { return m_byName.count(name) != 0; }

bool CDirEntry::ContainsId(int32_t id) const { return m_byId.count(id) != 0; }

bool CDirEntry::AddChild(const EntryPtr& child)
{
    if (!child) return false;
    m_children.push_back(child);
    // Under a repeated name or id the list keeps both children and the map points to the later
    // one. SetName does not update this key, so a rename belongs between removing the child and
    // adding it again.
    m_byName[child->GetName()] = child;
    m_byId[child->GetId()] = child;
    return true;
}

bool CDirEntry::EraseAt(size_t position)
{
    if (position >= m_children.size()) return false;
    NewTreeGeneration();
    // Keeps the child alive past the erase, as its name and id are still needed for the maps.
    EntryPtr child = m_children[position];
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
    // Only drop index entries that point at this very child: a damaged safe
    // may hold two children under one name or id.
    auto byName = m_byName.find(child->GetName());
    if (byName != m_byName.end() && byName->second == child) m_byName.erase(byName);
    auto byId = m_byId.find(child->GetId());
    if (byId != m_byId.end() && byId->second == child) m_byId.erase(byId);
    return true;
}

bool CDirEntry::RemoveChild(const EntryPtr& child)
{
    auto it = std::find(m_children.begin(), m_children.end(), child);
    return it != m_children.end() && EraseAt(static_cast<size_t>(it - m_children.begin()));
}

bool CDirEntry::RemoveChildByName(const std::u16string& name)
{
    auto it = std::find_if(m_children.begin(), m_children.end(),
                           [&](const EntryPtr& e) { return e->GetName() == name; });
    return it != m_children.end() && EraseAt(static_cast<size_t>(it - m_children.begin()));
}

bool CDirEntry::RemoveChildById(int32_t id)
{
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const EntryPtr& e) { return e->GetId() == id; });
    return it != m_children.end() && EraseAt(static_cast<size_t>(it - m_children.begin()));
}

bool CDirEntry::RemoveChildAt(int32_t position)
{
    if (position < 0) return false;
    return EraseAt(static_cast<size_t>(position));
}

bool CDirEntry::ClearChildren()
{
    // Clearing an empty folder, as a first load does, leaves the generation alone.
    if (!m_children.empty()) NewTreeGeneration();
    m_children.clear();
    m_byName.clear();
    m_byId.clear();
    return true;
}

EntryPtr CDirEntry::GetChildAt(int32_t position) const
{
    if (position < 0 || static_cast<size_t>(position) >= m_children.size()) return nullptr;
    return m_children[static_cast<size_t>(position)];
}

EntryPtr CDirEntry::FindChildByName(const std::u16string& name) const
{
    auto it = m_byName.find(name);
    return it == m_byName.end() ? nullptr : it->second;
}

EntryPtr CDirEntry::FindChildById(int32_t id) const
{
    auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

bool IsValidEntryName(const std::u16string& name)
{
    if (name.empty() || name.size() > static_cast<size_t>(kMaxNameUnits)) return false;
    if (name == u"." || name == u"..") return false;
    // The explicit length of 2 keeps the NUL in the set; without it the string would end after the
    // slash.
    return name.find_first_of(std::u16string(u"/\0", 2)) == std::u16string::npos;
}

// The walk starts at the parent, so an entry is not its own ancestor. For file 12 in folder 9 in
// folder 5, candidate 5 matches at the second step, but with parentOnly the answer is false after
// comparing 9.
bool HasAncestor(const EntryPtr& candidate, bool parentOnly, const EntryPtr& entry)
{
    if (!candidate || !entry) return false;
    DirPtr p = entry->GetParent();
    // The walk is bounded: parent links come from loading, which follows the
    // stored rows one folder at a time, so a chain cannot close on itself.
    while (p) {
        if (p->GetId() == candidate->GetId()) return true;
        if (parentOnly) return false;
        p = p->GetParent();
    }
    return false;
}

}  // namespace zelbrin
