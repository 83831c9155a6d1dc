// cache.cc --
//
//	Parsed statements kept in the internal representation of the Tcl_Obj
//	that holds their text, so a statement run again (a literal in a loop or
//	a procedure) is not tokenized and parsed again. A run only reads its
//	tree and resolves "end" against the tensors of the moment in its own
//	frames, so the cached tree itself serves every run; a duplicate of the
//	object shares it by reference count. Names are looked up at each
//	evaluation, so a cached tree stays valid whatever happens to the
//	tensors it names.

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
const Tcl_ObjType parsedStatementsType = {
    "tensorexprparsed", FreeParsedRep, DupParsedRep, nullptr, nullptr,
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
