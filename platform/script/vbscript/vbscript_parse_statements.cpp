// VBScript's statements as the parser reads them: a block up to its closing keyword, each
// statement of the language, and If in its block and one-line forms.
#include "platform/script/vbscript/vbscript_parser.h"

namespace qm::script::vb::parsing {

// Reads statements by recursive descent into blocks of arena nodes, throwing CompileError at the
// first mistake. block() passes each ordinary statement to statement(), which picks a branch by
// its first word and calls block() again for a nested body. A block stops in front of its closing
// keyword, and whoever opened it checks and passes that keyword. ifStatement() tells the block
// form from the one-line form, whose branches come from oneLineBody(). The oneLine flag goes down
// with these calls so that the line's end is left for the If that owns it.
Block Parser::block(std::initializer_list<std::string_view> enders, bool topLevel) {
  Depth depth(*this);
  Statements out(*this);
  for (;;) {
    skipNewlines();
    // Running out of text is no error here: the opener's expectWord() then reports its missing
    // keyword, such as Expected 'Next'.
    if (cur().kind == Tok::End) return out.done();
    for (std::string_view e : enders)
      if (isWord(e)) return out.done();
    // These words end a nested block whatever its enders say. That is how an If body opened with
    // "end" stops at Else, and how a For body that meets Loop comes back to be refused with
    // Expected 'Next'.
    if (isWord("else") || isWord("elseif") || isWord("case") || isWord("loop") || isWord("next") || isWord("wend")) {
      if (enders.size() == 0) fail(kExpectedStatement);
      return out.done();
    }
    if (isWord("end") && !topLevel) return out.done();
    if (isWord("end") && topLevel) fail(kExpectedStatement);
    // Option Explicit after a page's leading text still holds for the whole program.
    if (topLevel && isWord("option") && isWordAt(1, "explicit")) {
      next();
      next();
      // program() sets program_ before it asks for the top-level block, which this write depends
      // on.
      program_->optionExplicit = true;
      endOfStatement();
      continue;
    }
    if (startsProcedure()) {
      if (!topLevel) fail(kSyntaxError);
      procedure();
      continue;
    }
    if (isWord("class")) {
      if (!topLevel) fail(kSyntaxError);
      classDeclaration();
      continue;
    }
    statement(out.list, false);
  }
}

void Parser::statement(std::vector<Stmt*>& out, bool oneLine) {
  if (progress_ && (++statements_ & 0xFF) == 0) (*progress_)();
  Depth depth(*this);
  // A leading `.` is a member of the With object; it leaves w empty and so reaches the last
  // branch.
  if (cur().kind != Tok::Ident && !isPunct(".")) fail(kExpectedStatement);
  // w looks into the ring slot of the current token, which later tokens overwrite, so it may only
  // be used to choose the branch.
  const std::string_view w = cur().kind == Tok::Ident ? std::string_view(cur().lower) : std::string_view();
  Stmt* s = nullptr;
  if (w == "dim" || ((w == "public" || w == "private") && !isWordAt(1, "sub") && !isWordAt(1, "function"))) {
    s = make(StmtKind::Dim);
    next();
    std::vector<DimItem> items;
    do {
      DimItem item;
      // The name is declared while it is still the current token, since identifierName() moves
      // past it.
      if (cur().kind == Tok::Ident) declareName(cur().lower);
      item.id = identifierName();
      if (acceptPunct("(")) {
        item.array = true;
        if (!acceptPunct(")")) {
          std::vector<Expr*> bounds;
          do bounds.push_back(expression());
          while (acceptPunct(","));
          expectPunct(")", kExpectedRParen);
          item.bounds = list(bounds);
        }
      }
      items.push_back(item);
    } while (acceptPunct(","));
    more(s)->items = list(items);
  } else if (w == "redim") {
    s = make(StmtKind::ReDim);
    next();
    s->preserve = acceptWord("preserve");
    std::vector<DimItem> items;
    do {
      DimItem item;
      item.id = identifierName();
      item.array = true;
      expectPunct("(", kExpectedLParen);
      std::vector<Expr*> bounds;
      do bounds.push_back(expression());
      while (acceptPunct(","));
      expectPunct(")", kExpectedRParen);
      item.bounds = list(bounds);
      items.push_back(item);
    } while (acceptPunct(","));
    more(s)->items = list(items);
  } else if (w == "stop" && (peek().kind == Tok::Newline || peek().kind == Tok::End || isWordAt(1, "else"))) {
    // Stop suspends the run for a debugger; without one it does nothing.
    s = make(StmtKind::Nothing);
    // A `stop` followed by anything else goes to the last branch, so a script can still use it as
    // a name, as in `stop = 1`.
    next();
  } else if (w == "erase") {
    s = make(StmtKind::Erase);
    next();
    DimItem item;
    item.id = identifierName();
    more(s)->items = list(std::vector<DimItem>{item});
  } else if (w == "const") {
    next();
    // `Const A = 1, B = 2` yields two statements, pushed here one by one; s stays null, so the
    // branch must return before the shared ending.
    do {
      Stmt* c = make(StmtKind::Const);
      DimItem item;
      if (cur().kind == Tok::Ident) declareName(cur().lower);
      item.id = identifierName();
      more(c)->items = list(std::vector<DimItem>{item});
      expectPunct("=", kExpectedEquals);
      c->value = expression();
      out.push_back(c);
    } while (acceptPunct(","));
    finish(oneLine);
    return;
  } else if (w == "set") {
    s = make(StmtKind::Assign);
    next();
    s->isSet = true;
    // postfix() stops before `=`, which expression() would take as a comparison.
    s->target = postfix();
    expectPunct("=", kExpectedEquals);
    s->value = expression();
  } else if (w == "call") {
    s = make(StmtKind::Call);
    next();
    s->target = postfix();
  } else if (w == "if") {
    ifStatement(out, oneLine);
    return;
  } else if (w == "select") {
    s = make(StmtKind::Select);
    next();
    expectWord("case", kExpectedCase);
    s->target = expression();
    endOfStatement();
    skipNewlines();
    std::vector<CaseClause> cases;
    while (acceptWord("case")) {
      CaseClause clause;
      // Empty values mark Case Else, since a plain Case reads at least one expression.
      if (!acceptWord("else")) {
        std::vector<Expr*> values;
        do values.push_back(expression());
        while (acceptPunct(","));
        clause.values = list(values);
      }
      // A `:` is a Newline token too, so `Case 1: x = 2` works. End of text passes, leaving the
      // missing End to be reported below.
      if (cur().kind == Tok::Newline)
        next();
      else if (cur().kind != Tok::End)
        fail(kExpectedEndOfStatement);
      // block() also stops at the next Case, which brings the loop round again.
      clause.body = block({"end"});
      cases.push_back(clause);
    }
    more(s)->cases = list(cases);
    expectWord("end", kExpectedEnd);
    expectWord("select", kExpectedSelect);
  } else if (w == "for") {
    next();
    if (acceptWord("each")) {
      s = make(StmtKind::ForEach);
      s->target = identExpr();
      expectWord("in", kSyntaxError);
      s->value = expression();
    } else {
      s = make(StmtKind::For);
      s->target = identExpr();
      expectPunct("=", kExpectedEquals);
      s->value = expression();
      expectWord("to", kExpectedTo);
      // more() makes a new StmtMore on each call, so limit and step must share this pointer; a
      // second call would drop the limit.
      StmtMore* m = more(s);
      m->limit = expression();
      if (acceptWord("step")) m->step = expression();
    }
    endOfStatement();
    ++loops_.fors;
    s->body = block({"next"});
    --loops_.fors;
    expectWord("next", kExpectedNext);
    // `Next i` may repeat a name. A reserved word is left alone, so Else after Next still reaches
    // the one-line If.
    if (cur().kind == Tok::Ident && !isReserved(cur().lower)) next();
  } else if (w == "do") {
    s = make(StmtKind::Do);
    next();
    if (isWord("while") || isWord("until")) {
      s->untilCondition = isWord("until");
      next();
      s->value = expression();
    }
    endOfStatement();
    ++loops_.dos;
    s->body = block({"loop"});
    --loops_.dos;
    expectWord("loop", kExpectedLoop);
    if (isWord("while") || isWord("until")) {
      if (s->value) fail(kExpectedEndOfStatement);
      s->untilCondition = isWord("until");
      s->conditionFirst = false;
      next();
      s->value = expression();
    }
  } else if (w == "while") {
    s = make(StmtKind::While);
    next();
    s->value = expression();
    endOfStatement();
    s->body = block({"wend"});
    expectWord("wend", kExpectedWend);
  } else if (w == "exit") {
    s = make(StmtKind::Exit);
    next();
    if (acceptWord("do")) {
      // An outer Do is enough, even with a For between: the count says how many are open, not
      // which loop is innermost.
      if (!loops_.dos) fail(kInvalidExit);
      s->exitKind = ExitKind::Do;
    } else if (acceptWord("for")) {
      if (!loops_.fors) fail(kInvalidExit);
      s->exitKind = ExitKind::For;
    } else if (acceptWord("sub")) {
      if (inFunction_ != 2) fail(kInvalidExit);
      s->exitKind = ExitKind::Sub;
    } else if (acceptWord("function")) {
      if (inFunction_ != 1) fail(kInvalidExit);
      s->exitKind = ExitKind::Function;
    } else if (acceptWord("property")) {
      if (inFunction_ != 3) fail(kInvalidExit);
      s->exitKind = ExitKind::Property;
    } else {
      fail(kSyntaxError);
    }
  } else if (w == "on") {
    s = make(StmtKind::OnError);
    next();
    expectWord("error", kSyntaxError);
    if (acceptWord("resume")) {
      expectWord("next", kSyntaxError);
      s->resumeNext = true;
    } else {
      expectWord("goto", kSyntaxError);
      // Only an Integer zero is taken: `0.0` is lexed as a Double and fails.
      if (cur().kind != Tok::Number || cur().value->vt != VT_I2 || cur().value->iVal != 0) fail(kSyntaxError);
      next();
    }
  } else if (w == "randomize") {
    s = make(StmtKind::Call);
    s->target = identExpr();
    if (!atEndOfStatement() && !isWord("else")) s->args = list(std::vector<Expr*>{expression()});
  } else if (w == "with") {
    s = make(StmtKind::With);
    next();
    s->value = expression();
    endOfStatement();
    ++withDepth_;
    s->body = block({"end"});
    --withDepth_;
    expectWord("end", kExpectedEnd);
    expectWord("with", kSyntaxError);
  } else if (w == "option" || w == "class" || w == "property") {
    fail(kSyntaxError);
  } else {
    // An assignment or a call: `a = 1`, `a(1) = 2`, `o.p = 3`, `Sub1 a, b`, `o.M(1)`.
    int line = cur().line, column = cur().column;
    ExprPtr target = postfix();
    if (acceptPunct("=")) {
      s = make(StmtKind::Assign);
      // make() stamped the token after `=`; the position saved before the target is put back.
      s->line = line, s->column = column;
      s->target = std::move(target);
      s->value = expression();
    } else {
      s = make(StmtKind::Call);
      s->line = line, s->column = column;
      s->target = std::move(target);
      // `Sub1(a, b)` without Call: arguments in parentheses make a call statement only with Call.
      if (s->target->kind == ExprKind::Call && s->target->args.size() > 1 && (atEndOfStatement() || isWord("else")))
        throw CompileError(kParenthesesInSubCall, compileText(kParenthesesInSubCall), line, column);
      // `Sub1(a)` without Call: the parentheses belong to the argument, which goes by value.
      if (s->target->kind == ExprKind::Call && s->target->args.size() == 1)
        s->target->args[0] = parenthesised(s->target->args[0]);
      if (!atEndOfStatement() && !isWord("else")) {
        std::vector<Expr*> args;
        // `Sub1 (a) & "x"`, `o.M (a = b) + 1`: the argument list is a list of expressions, and a
        // leading parenthesis only opens the first of them.
        Op op;
        // postfix() took `Sub1 (a)` for a call, but an operator after it shows that `(a)` is only
        // the first operand. For `Sub1 (a) & "x", b` the callee becomes Sub1 and the arguments are
        // `(a) & "x"` and b.
        if (s->target->kind == ExprKind::Call && s->target->args.size() == 1 &&
            (levelOf(cur(), &op) >= 0 || isPunct("^"))) {
          ExprPtr callee = std::move(s->target->left);
          ExprPtr first = std::move(s->target->args[0]);
          first = parenthesised(first);
          // Exponents bind tighter, so they are read first: in `Sub1 (2) ^ 3 + 1` powerTail()
          // takes `^ 3` and binaryTail() the `+ 1`.
          args.push_back(binaryTail(powerTail(std::move(first)), 0));
          s->target = std::move(callee);
          if (acceptPunct(",")) do
              args.push_back(argument());
            while (acceptPunct(","));
          s->args = list(args);
          out.push_back(s);
          finish(oneLine);
          return;
        }
        // `Sub1 (a), b`: the parentheses around the first argument were read as a call.
        if (s->target->kind == ExprKind::Call && cur().kind == Tok::Punct && cur().text == ",") {
          ExprPtr callee = std::move(s->target->left);
          if (s->target->args.size() != 1) fail(kExpectedEndOfStatement);
          s->target->args[0] = parenthesised(s->target->args[0]);
          args.push_back(std::move(s->target->args[0]));
          s->target = std::move(callee);
          next();
        }
        do args.push_back(argument());
        while (acceptPunct(","));
        s->args = list(args);
      }
    }
  }
  out.push_back(s);
  finish(oneLine);
}

// In a one-line If the separator is checked but left in place; eating the newline would let the If
// run on into the next line.
void Parser::finish(bool oneLine) {
  if (oneLine) {
    if (!atEndOfStatement() && !isWord("else")) fail(kExpectedEndOfStatement);
    return;
  }
  endOfStatement();
}

void Parser::ifStatement(std::vector<Stmt*>& out, bool oneLineOuter) {
  Stmt* s = make(StmtKind::If);
  Block elseBody;
  next();
  s->value = expression();
  expectWord("then", kExpectedThen);
  // A real newline after Then selects the block form; `:` or a statement selects the one-line
  // form.
  if (cur().kind != Tok::Newline || isColon()) {
    if (cur().kind == Tok::End) fail(kExpectedStatement);
    // One-line If: statements up to the line's end, an Else part likewise.
    s->body = oneLineBody();
    if (acceptWord("else")) elseBody = oneLineBody();
    if (acceptWord("end")) expectWord("if", kExpectedIf);
    if (!elseBody.empty()) more(s)->elseBody = elseBody;
    out.push_back(s);
    if (!oneLineOuter) endOfStatement();
    return;
  }
  next();
  s->body = block({"end"});
  std::vector<ElseIf> elseIfs;
  for (;;) {
    if (acceptWord("elseif")) {
      ElseIf branch;
      branch.condition = expression();
      expectWord("then", kExpectedThen);
      if (cur().kind == Tok::Newline) {
        next();
        branch.body = block({"end"});
      } else {
        branch.body = oneLineBody();
      }
      elseIfs.push_back(branch);
      continue;
    }
    if (acceptWord("else")) {
      elseBody = block({"end"});
      continue;
    }
    break;
  }
  // Only an If with other branches has more to it.
  if (!elseIfs.empty() || !elseBody.empty()) {
    StmtMore* m = more(s);
    m->elseIfs = list(elseIfs);
    m->elseBody = elseBody;
  }
  expectWord("end", kExpectedEnd);
  expectWord("if", kExpectedIf);
  out.push_back(s);
  finish(oneLineOuter);
}

// For `If a Then b: c Else d` the first call returns b and c, stopping at Else, and the second
// returns d.
Block Parser::oneLineBody() {
  Statements body(*this);
  for (;;) {
    while (isColon()) next();
    // Colons are Newline tokens and are skipped first; otherwise this test would stop at the first
    // `:`.
    if (atEndOfStatement() || isWord("else") || isWord("end")) return body.done();
    statement(body.list, true);
  }
}

}  // namespace qm::script::vb::parsing
