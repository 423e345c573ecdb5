// Checks every answer the endpoint tests recorded (tests/support/answer_log.hpp)
// against the API's description; names the test behind each answer the
// description does not allow.
//   node check_answers.mjs build/openapi.json build/openapi-answers
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Description, loadDescription } from './description.mjs';

const [descriptionFile, folder] = process.argv.slice(2);
const description = new Description(loadDescription(descriptionFile));

const files = existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith('.jsonl')) : [];
if (files.length === 0) {
  console.error(`no recorded answers in ${folder}: the endpoint tests record them when TIKRO_TEST_ANSWER_LOG is set`);
  process.exit(1);
}

let answers = 0;
const failures = new Map(); // problem -> tests
for (const file of files) {
  for (const line of readFileSync(join(folder, file), 'utf8').split('\n')) {
    if (!line.trim()) continue;
    const answer = JSON.parse(line);
    answers += 1;
    for (const problem of description.check(answer)) {
      if (!failures.has(problem)) failures.set(problem, { tests: new Set(), sample: answer.body });
      failures.get(problem).tests.add(answer.test);
    }
  }
}

console.log(`${answers} answers from ${files.length} test runs checked against the description`);
if (failures.size > 0) {
  for (const [problem, { tests, sample }] of failures) {
    console.error(`${problem}\n    from: ${[...tests].slice(0, 5).join(', ')}${tests.size > 5 ? ` and ${tests.size - 5} more` : ''}`);
    console.error(`    answer: ${JSON.stringify(sample)?.slice(0, 400)}`);
  }
  console.error(`${failures.size} kinds of answers the description does not allow`);
  process.exit(1);
}
