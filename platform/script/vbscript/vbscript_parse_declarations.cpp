// VBScript's declarations as the parser reads them: Sub, Function and Property with their
// parameters, Class with its members, and the names declared once in each scope.
#include "platform/script/vbscript/vbscript_parser.h"

namespace qm::script::vb::parsing {

bool Parser::startsProcedure() const {
  std::size_t at = 0;
  if (isWordAt(at, "public") || isWordAt(at, "private")) ++at;
  if (isWordAt(at, "default")) ++at;
  return isWordAt(at, "sub") || isWordAt(at, "function") || isWordAt(at, "property");
}

void Parser::procedure() {
  auto proc = procedureDeclaration(programProcedures_, false);
  program_->procedures.push_back(std::move(proc));
}

std::unique_ptr<Procedure> Parser::procedureDeclaration(DeclaredKinds& siblings, bool inClass) {
  auto proc = std::make_unique<Procedure>();
  if (isWord("private")) proc->isPublic = false;
  if (isWord("public") || isWord("private")) next();
  if (isWord("default")) {
    if (!inClass || !proc->isPublic) fail(kSyntaxError);
    proc->isDefault = true;
    next();
  }
  if (acceptWord("property")) {
    if (!inClass) fail(kSyntaxError);
    if (acceptWord("get"))
      proc->kind = ProcKind::PropertyGet;
    else if (acceptWord("let"))
      proc->kind = ProcKind::PropertyLet;
    else if (acceptWord("set"))
      proc->kind = ProcKind::PropertySet;
    else
      fail(kExpectedLetSetGet);
  } else {
    proc->kind = isWord("function") ? ProcKind::Function : ProcKind::Sub;
    next();
  }
  const bool isFunction = proc->kind == ProcKind::Function || proc->kind == ProcKind::PropertyGet;
  const bool isProperty = proc->kind != ProcKind::Sub && proc->kind != ProcKind::Function;
  proc->line = cur().line;
  proc->isFunction = isFunction;
  // A name is declared once, but for the Get, Let and Set of one property.
  if (cur().kind == Tok::Ident) {
    auto it = siblings.find(cur().lower);
    const unsigned declared = it == siblings.end() ? 0 : it->second;
    const unsigned plain = bitOf(ProcKind::Sub) | bitOf(ProcKind::Function);
    if (declared != 0 && (!isProperty || (declared & plain) || (declared & bitOf(proc->kind)))) fail(kNameRedefined);
  }
  proc->name = identifier(&proc->lname);
  siblings[proc->lname] |= bitOf(proc->kind);
  if (acceptPunct("(")) {
    if (!acceptPunct(")")) {
      for (;;) {
        Param param;
        if (acceptWord("byval"))
          param.byVal = true;
        else
          acceptWord("byref");
        param.name = identifier(&param.lname);
        if (acceptPunct("(")) expectPunct(")", kExpectedRParen);
        proc->params.push_back(std::move(param));
        if (acceptPunct(")")) break;
        expectPunct(",", kExpectedRParen);
      }
    }
  }
  endOfStatement();
  inFunction_ = isProperty ? 3 : isFunction ? 1 : 2;
  scopes_.emplace_back();
  for (const Param& param : proc->params) scopes_.back().insert(param.lname);
  proc->body = block({"end"});
  scopes_.pop_back();
  inFunction_ = 0;
  expectWord("end", kExpectedEnd);
  if (isProperty)
    expectWord("property", kExpectedProperty);
  else
    expectWord(isFunction ? "function" : "sub", isFunction ? kExpectedFunction : kExpectedSub);
  endOfStatement();
  return proc;
}

void Parser::classDeclaration() {
  next();
  auto decl = std::make_unique<ClassDecl>();
  decl->line = cur().line;
  if (cur().kind == Tok::Ident && classNames_.count(cur().lower)) fail(kNameRedefined);
  decl->name = identifier(&decl->lname);
  classNames_.insert(decl->lname);
  endOfStatement();
  DeclaredKinds procedures;
  std::unordered_map<std::string, std::size_t> memberIndex;  // name (lower case) -> place in members
  auto memberNamed = [&](const std::string& lname) -> ClassMember* {
    auto it = memberIndex.find(lname);
    return it == memberIndex.end() ? nullptr : &decl->members[it->second];
  };
  for (;;) {
    skipNewlines();
    if (acceptWord("end")) {
      expectWord("class", kExpectedClass);
      endOfStatement();
      break;
    }
    if (cur().kind == Tok::End) fail(kExpectedEnd);
    if (startsProcedure()) {
      auto proc = procedureDeclaration(procedures, true);
      ClassMember* m = memberNamed(proc->lname);
      if (m && m->isField) throw CompileError(kNameRedefined, compileText(kNameRedefined), proc->line, 1);
      if (!m) {
        memberIndex.emplace(proc->lname, decl->members.size());
        decl->members.push_back({});
        m = &decl->members.back();
        m->name = proc->name;
        m->lname = proc->lname;
        m->isPublic = proc->isPublic;
      }
      if (proc->isDefault) {
        int index = static_cast<int>(m - decl->members.data());
        if (decl->defaultMember >= 0 && decl->defaultMember != index)
          throw CompileError(kMultipleDefaults, compileText(kMultipleDefaults), proc->line, 1);
        decl->defaultMember = index;
      }
      if (proc->kind == ProcKind::PropertyLet)
        m->let = proc.get();
      else if (proc->kind == ProcKind::PropertySet)
        m->set = proc.get();
      else
        m->method = proc.get();
      if (proc->kind == ProcKind::Sub && proc->params.empty()) {
        if (proc->lname == "class_initialize") decl->initialize = proc.get();
        if (proc->lname == "class_terminate") decl->terminate = proc.get();
      }
      decl->procedures.push_back(std::move(proc));
      continue;
    }
    if (!isWord("dim") && !isWord("public") && !isWord("private") && !isWord("const")) fail(kExpectedStatement);
    bool isPublic = !isWord("private");
    bool isConst = isWord("const");
    if (!isConst) next();
    if (acceptWord("const")) isConst = true;
    do {
      ClassMember m;
      m.isField = true;
      m.isPublic = isPublic;
      if (cur().kind == Tok::Ident && memberNamed(cur().lower)) fail(kNameRedefined);
      m.field.id = identifierName();
      m.name = m.field.id->name;
      m.lname = m.field.id->lname;
      if (isConst) {
        expectPunct("=", kExpectedEquals);
        m.constant = expression();
      } else if (acceptPunct("(")) {
        m.field.array = true;
        if (!acceptPunct(")")) {
          std::vector<Expr*> bounds;
          do bounds.push_back(expression());
          while (acceptPunct(","));
          expectPunct(")", kExpectedRParen);
          m.field.bounds = list(bounds);
        }
      }
      memberIndex.emplace(m.lname, decl->members.size());
      decl->members.push_back(std::move(m));
    } while (acceptPunct(","));
    endOfStatement();
  }
  program_->classes.push_back(std::move(decl));
}

void Parser::declareName(const std::string& lname) {
  if (scopes_.empty()) scopes_.emplace_back();
  if (!scopes_.back().insert(lname).second) fail(kNameRedefined);
}

}  // namespace qm::script::vb::parsing
