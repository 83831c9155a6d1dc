// cache.cc --
//
//	Parsed statements kept in the internal representation of the Tcl_Obj
//	that holds their text, so a statement run again (a literal in a loop or
//	a procedure) is not tokenized and parsed again. A run only reads its
//	tree and resolves "end" against the tensors of the moment in its own
//	frames, so the cached tree itself serves every run; a duplicate of the
//	object shares it by reference count. Each section remembers the tensor
//	its name found, for as long as the registry's generation shows that no
//	tensor command was created, renamed or deleted anywhere since; a cached
//	tree so stays valid whatever happens to the tensors it names.

#include "exprInt.h"

namespace {

ParseTree *TreeOf(Tcl_Obj *obj)
{
    return static_cast<ParseTree *>(obj->internalRep.twoPtrValue.ptr1);
}

void FreeParsedRep(Tcl_Obj *obj)
{
    ParseTreeRef::Release(TreeOf(obj));
    obj->typePtr = nullptr;
}

void DupParsedRep(Tcl_Obj *src, Tcl_Obj *dup);

// The type has no string form of its own (the text is always kept) and is
// never made from a string by name.
#ifndef TCL_OBJTYPE_V0
#define TCL_OBJTYPE_V0 // Tcl 8's type has no fields beyond these
#endif
const Tcl_ObjType parsedStatementsType = {
    "tensorexprparsed", FreeParsedRep, DupParsedRep, nullptr, nullptr, TCL_OBJTYPE_V0
};

void DupParsedRep(Tcl_Obj *src, Tcl_Obj *dup)
{
    ParseTree *tree = TreeOf(src);
    tree->refCount++;
    dup->internalRep.twoPtrValue.ptr1 = tree;
    dup->internalRep.twoPtrValue.ptr2 = nullptr;
    dup->typePtr = &parsedStatementsType;
}

} // namespace

ParseTree *CachedParseTree(Tcl_Obj *obj)
{
    if (obj->typePtr != &parsedStatementsType) {
        return nullptr;
    }
    return TreeOf(obj);
}

void CacheParseTree(Tcl_Obj *obj, ParseTree *tree)
{
    // The text stays the object's string; only its internal form changes.
    Tcl_GetString(obj);
    if (obj->typePtr != nullptr && obj->typePtr->freeIntRepProc != nullptr) {
        obj->typePtr->freeIntRepProc(obj);
    }
    tree->refCount++;
    obj->internalRep.twoPtrValue.ptr1 = tree;
    obj->internalRep.twoPtrValue.ptr2 = nullptr;
    obj->typePtr = &parsedStatementsType;
}

namespace {

// True when Tcl resolves name from ns to cmd in the first place it looks:
// ns itself for a relative name, the name itself when it is absolute. No
// command created later elsewhere can then take the name's place: only
// deleting or renaming cmd can, and either changes the generation.
bool FoundFirst(Tcl_Interp *interp, Tcl_Namespace *ns, const std::string &name)
{
    Tcl_Command cmd = Tcl_FindCommand(interp, name.c_str(), nullptr, 0);
    if (cmd == nullptr) {
        return false;
    }
    std::string expected;
    if (name.compare(0, 2, "::") != 0) {
        expected = ns->fullName;
        if (expected != "::") {
            expected += "::";
        }
    }
    expected += name;
    Tcl_Obj *full = Tcl_NewObj();
    Tcl_IncrRefCount(full);
    Tcl_GetCommandFullName(interp, cmd, full);
    bool first = expected == Tcl_GetString(full);
    Tcl_DecrRefCount(full);
    return first;
}

} // namespace

Tensor *SectionTensor(Tcl_Interp *interp, const TensorSection *s)
{
    const uint64_t generation = TensorRegistryGeneration();
    Tcl_Namespace *ns = Tcl_GetCurrentNamespace(interp);
    NameCache &c = s->cache;
    if (c.tensor != nullptr && c.generation == generation && c.interp == interp && c.ns == ns) {
        return c.tensor;
    }
    Tensor *t = Tensor_Lookup(interp, s->name->c_str());
    if (t != nullptr && FoundFirst(interp, ns, *s->name)) {
        c.interp = interp;
        c.ns = ns;
        c.generation = generation;
        c.tensor = t;
    } else {
        c.tensor = nullptr;
    }
    return t;
}
