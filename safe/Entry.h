// In-memory tree of an open safe: folders and files with decrypted names.
//
// Entries are always held by shared handles. A folder owns its children; a
// child's link to its parent is weak. Folders load their children lazily,
// once, through the manager that made them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelbrin {

class CEntryManager;
class CEntry;
class CDirEntry;
class CFileEntry;

using EntryPtr = std::shared_ptr<CEntry>;
using DirPtr = std::shared_ptr<CDirEntry>;
using FilePtr = std::shared_ptr<CFileEntry>;

// Type codes stored in dir_tbl.type.
constexpr int EntryTypeFolder = 3348;
constexpr int EntryTypeFile = 61716;

// Longest entry name in UTF-16 code units (its encrypted buffer fits 2048 bytes).
constexpr int kMaxNameUnits = 1016;

class CEntry {
    // The manager keeps an entry in step with its row when another program
    // changed it, and caches which entries it found in the live tree.
    friend class CDBEntryManager;

public:
    CEntry(CEntryManager* manager, const DirPtr& parent, int32_t id, std::u16string name, int64_t modifyTime,
           int64_t size = 0);
    virtual ~CEntry();
    CEntry(const CEntry&) = delete;
    CEntry& operator=(const CEntry&) = delete;

    // Folder questions; a file answers false, 0, empty.
    virtual bool IsFolder() const;
    virtual bool IsLoaded() const;
    // Loads the children once; `self` is the handle through which the caller
    // reached this folder. Lets the database layer's exception out.
    virtual bool EnsureChildrenLoaded(const EntryPtr& self);
    virtual bool HasChildren() const;
    virtual bool ContainsName(const std::u16string& name) const;
    virtual bool ContainsId(int32_t id) const;
    virtual bool AddChild(const EntryPtr& child);
    virtual bool RemoveChild(const EntryPtr& child);
    virtual bool RemoveChildByName(const std::u16string& name);
    virtual bool RemoveChildAt(int32_t position);
    virtual bool ReservedQuery(uint32_t value);
    virtual bool ClearChildren();
    virtual int32_t GetChildCount() const;
    virtual EntryPtr GetChildAt(int32_t position) const;
    virtual EntryPtr FindChildByName(const std::u16string& name) const;
    virtual EntryPtr FindChildById(int32_t id) const;
    virtual std::vector<EntryPtr> GetChildren() const;

    CEntryManager* GetManager() const { return m_manager; }
    const std::u16string& GetName() const { return m_name; }
    int32_t GetId() const { return m_id; }
    int64_t GetSize() const { return m_size; }
    int64_t GetModifyTime() const { return m_modifyTime; }
    // Empty for the root, and once the parent is gone.
    DirPtr GetParent() const { return m_parent.lock(); }
    void SetName(const std::u16string& name) { m_name = name; }
    void SetParent(const DirPtr& parent) { m_parent = parent; }

protected:
    CEntryManager* m_manager;
    std::weak_ptr<CDirEntry> m_parent;
    std::u16string m_name;
    int32_t m_id;
    int64_t m_size;
    int64_t m_modifyTime;

private:
    mutable uint64_t m_liveMark = 0;
};

class CFileEntry : public CEntry {
public:
    CFileEntry(CEntryManager* manager, const DirPtr& parent, int32_t id, std::u16string name, int64_t modifyTime,
               int64_t size)
        : CEntry(manager, parent, id, std::move(name), modifyTime, size)
    {
    }
};

class CDirEntry : public CEntry {
public:
    CDirEntry(CEntryManager* manager, const DirPtr& parent, int32_t id, std::u16string name, int64_t modifyTime)
        : CEntry(manager, parent, id, std::move(name), modifyTime, 0)
    {
    }
    ~CDirEntry() override;

    bool IsFolder() const override { return true; }
    bool IsLoaded() const override { return m_loaded; }
    bool EnsureChildrenLoaded(const EntryPtr& self) override;
    bool HasChildren() const override { return !m_children.empty(); }
    bool ContainsName(const std::u16string& name) const override;
    bool ContainsId(int32_t id) const override;
    bool AddChild(const EntryPtr& child) override;
    bool RemoveChild(const EntryPtr& child) override;
    bool RemoveChildByName(const std::u16string& name) override;
    bool RemoveChildAt(int32_t position) override;
    bool ClearChildren() override;
    int32_t GetChildCount() const override { return static_cast<int32_t>(m_children.size()); }
    EntryPtr GetChildAt(int32_t position) const override;
    EntryPtr FindChildByName(const std::u16string& name) const override;
    EntryPtr FindChildById(int32_t id) const override;
    std::vector<EntryPtr> GetChildren() const override { return m_children; }
    virtual bool RemoveChildById(int32_t id);

private:
    bool EraseAt(size_t position);

    bool m_loaded = false;
    std::vector<EntryPtr> m_children;
    std::map<std::u16string, EntryPtr> m_byName;
    std::map<int32_t, EntryPtr> m_byId;
};

// A number that changes whenever any folder loses a child (and when the
// manager opens or closes a safe): an entry found in the live tree stays
// there until it changes.
uint64_t TreeGeneration();
void NewTreeGeneration();

// Whether `candidate` is the entry's parent or (parentOnly false) any folder
// further up its chain of parents. Compared by id.
bool HasAncestor(const EntryPtr& candidate, bool parentOnly, const EntryPtr& entry);

// Whether a name can be an entry name that is also one plain path component
// on disk: 1 to kMaxNameUnits units, not "." or "..", without '/' or NUL.
bool IsValidEntryName(const std::u16string& name);

// Typed views of a handle; empty when the entry is of the other kind.
inline DirPtr AsFolder(const EntryPtr& e) { return e && e->IsFolder() ? std::static_pointer_cast<CDirEntry>(e) : nullptr; }
inline FilePtr AsFile(const EntryPtr& e) { return e && !e->IsFolder() ? std::static_pointer_cast<CFileEntry>(e) : nullptr; }

}  // namespace zelbrin
